// The system opener: hands a URL to the desktop's default handler for it.
#pragma once

#include <string_view>

#include "common/expected.h"
#include "platform/shell/app.h"

namespace zelk::shell {

// The full text of a URL to the system's default handler.
Status<> open_with_system_opener(const AppHandle& app, std::string_view url);
// The same through the opener service's state, with no program chosen.
Status<> open_url_with_opener(const AppHandle& app, std::string_view url);

}  // namespace zelk::shell
