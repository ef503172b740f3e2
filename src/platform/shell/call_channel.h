// The page-call channel, toolkit-free half: the reading of one call and the
// page it is judged by. The GTK half (gtk/call_channel.cpp) carries calls and
// answers; the web processes' side is web_process/call_function.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/acl/acl.h"
#include "platform/shell/call_message.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace zelk::shell {

struct ChannelCall {
  std::string command;
  nlohmann::json args;
};

// Reads one call as it arrived from the page: the command and its arguments
// as JSON text. Arguments that are not JSON are refused with a text for the
// page; a refused call never reaches the checker or the program.
Expected<ChannelCall> read_call_message(std::string_view command, std::string_view args);

// The page as the checker sees it: pages of `local_scheme` are local, every
// other page remote by its parsed address (none when it does not parse).
// `parsed` keeps the parsed address alive for the returned page.
acl::CallingPage calling_page(std::string_view page_url, std::string_view local_scheme,
                              std::optional<url::Url>& parsed);

}  // namespace zelk::shell

namespace zelk::shell {

// Gives every web view the shell builds from now on the call channel, with
// pages of the asset scheme counted as local. Main thread, before the first
// window is built.
void install_call_channel(const AppHandle& app);

}  // namespace zelk::shell
