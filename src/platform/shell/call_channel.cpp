/*
 * Reads one page call into a command and parsed JSON arguments, and decides whether the calling
 * page is local or remote for the access checker.
 */
#include "platform/shell/call_channel.h"

#include "platform/ipc/json_text.h"

namespace zelk::shell {

Expected<ChannelCall> read_call_message(std::string_view command, std::string_view args) {
  nlohmann::json parsed = ipc::parse_json_text(args);
  // A discarded value means the text did not parse as JSON, and the call fails with the channel's
  // refusal text.
  if (parsed.is_discarded()) return fail(std::string(refused_call_text));
  return ChannelCall{std::string(command), std::move(parsed)};
}

acl::CallingPage calling_page(std::string_view page_url, std::string_view local_scheme,
                              std::optional<url::Url>& parsed) {
  // Cleared first, so a local page or an address that does not parse leaves nothing from an
  // earlier call in `parsed`.
  parsed.reset();
  auto url = url::Url::parse(page_url);
  if (!url) return acl::CallingPage::remote(nullptr);
  if (url->scheme() == local_scheme) return acl::CallingPage::local();
  parsed.emplace(std::move(*url));
  // The returned page points into `parsed`, so the caller must keep it alive and unchanged while
  // the page is in use.
  return acl::CallingPage::remote(&*parsed);
}

}  // namespace zelk::shell
