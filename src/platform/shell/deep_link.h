// The URL-scheme links service: the schemes the program owns, the links it
// was started with, and "deep-link://new-url" for the links of later launches.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "platform/context/context.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace zelk::shell {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// The service's plugin_state.
struct DeepLinkState {
  std::vector<std::string> schemes;  // lower case
  std::mutex mutex;
  std::optional<std::vector<url::Url>> current;  // under mutex
};

// The schemes under "deep-link" / "desktop" / "schemes" of the service
// settings: a list of texts or one text; anything else gives none.
std::vector<std::string> configured_schemes(const context::PluginSettings& plugins);

// The link an argument list carries: exactly the program path and one
// argument that parses as a URL of one of `schemes`.
std::optional<url::Url> launch_link(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& schemes);

// The links the program was started with (or the one a later launch handed
// over since); none when there are none. Fails when the service is absent.
Expected<std::optional<std::vector<url::Url>>> current_deep_links(const AppHandle& app);

// A later launch's arguments (program path first): a link of a configured
// scheme becomes the current link and "deep-link://new-url" is emitted with a
// JSON array of its text, its listeners running before this returns. Any
// other list does nothing. Answers whether a link was emitted.
bool handle_launch_arguments(const AppHandle& app, const std::vector<std::string>& arguments);

}  // namespace zelk::shell
