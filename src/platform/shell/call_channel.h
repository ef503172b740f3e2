// The page-call channel, toolkit-free half: the per-run key, the page-side
// invoke script that holds it, and the reading and checking of one posted
// call. The GTK half (gtk/call_channel.cpp) carries messages and answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/acl/acl.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace zelk::shell {

// Name of the script message handler pages post calls to.
inline constexpr std::string_view call_handler_name = "zelkIpc";

// 32 random bytes as 64 lower-case hex digits, made once per process.
const std::string& call_channel_key();

// Defines window.__ZELK_IPC__(command, args) -> Promise, holding `key` in its
// closure. Meant for the main frame at document start, ahead of every other
// page script, so that it captures the handler and the JSON functions before
// a page can replace them.
std::string invoke_script(std::string_view key);

struct ChannelCall {
  std::string command;
  nlohmann::json args;
};

// Reads one posted message: JSON {key, command, args}. Anything else, or a
// key that is not `key`, is refused with a text for the page; a refused
// message never reaches the checker or the program.
Expected<ChannelCall> read_call_message(std::string_view message, std::string_view key);

// Texts of the channel's own refusals.
inline constexpr std::string_view refused_call_text = "call refused: not sent by the page's invoke function";
inline constexpr std::string_view dropped_call_text = "call dropped without an answer";
inline constexpr std::string_view unavailable_call_text = "call channel unavailable in this document";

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
