#include "platform/shell/call_channel.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "platform/ipc/json_text.h"

namespace zelk::shell {

namespace {

std::string make_key() {
  // sodium_init is idempotent; it fails only without a usable random source,
  // and a channel without a secret key must not come up at all.
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(hex.data(), 64);
}

}  // namespace

const std::string& call_channel_key() {
  static const std::string key = make_key();
  return key;
}

std::string invoke_script(std::string_view key) {
  // Everything the function uses later is taken now, before the page's own
  // scripts run, and the key only ever travels inside a string handed to the
  // native postMessage, so no page code gets to see it.
  std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.)JS";
  script += call_handler_name;
  script += R"JS(;
  // Without the handler the function still exists, so callers get a
  // rejection they can read rather than a TypeError.
  var send = handler ? Function.prototype.bind.call(handler.postMessage, handler) : null;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var then = Promise.prototype.then;
  var key = ")JS";
  script += key;
  script += R"JS(";
  function failure(e) {
    throw (e !== null && typeof e === "object" && "message" in e) ? toText(e.message) : toText(e);
  }
  function invoke(command, args) {
    if (send === null) return Promise.reject(")JS";
  script += unavailable_call_text;
  script += R"JS(");
    var encoded = stringify(args);
    var message = '{"key":"' + key + '","command":' + stringify(toText(command)) +
        ',"args":' + (encoded === undefined ? "null" : encoded) + "}";
    return then.call(send(message), parse, failure);
  }
  Object.defineProperty(window, "__ZELK_IPC__", {
    value: invoke, enumerable: false, writable: false, configurable: false
  });
})();
)JS";
  return script;
}

Expected<ChannelCall> read_call_message(std::string_view message, std::string_view key) {
  auto refused = [] { return fail(std::string(refused_call_text)); };
  nlohmann::json parsed = ipc::parse_json_text(message);
  if (!parsed.is_object()) return refused();
  auto k = parsed.find("key");
  if (k == parsed.end() || !k->is_string()) return refused();
  const auto& given = k->get_ref<const std::string&>();
  if (given.size() != key.size() || key.empty() ||
      sodium_memcmp(given.data(), key.data(), key.size()) != 0) {
    return refused();
  }
  auto c = parsed.find("command");
  if (c == parsed.end() || !c->is_string()) return refused();
  ChannelCall call;
  call.command = c->get<std::string>();
  auto a = parsed.find("args");
  call.args = a == parsed.end() ? nlohmann::json::object() : std::move(*a);
  return call;
}

acl::CallingPage calling_page(std::string_view page_url, std::string_view local_scheme,
                              std::optional<url::Url>& parsed) {
  parsed.reset();
  auto url = url::Url::parse(page_url);
  if (!url) return acl::CallingPage::remote(nullptr);
  if (url->scheme() == local_scheme) return acl::CallingPage::local();
  parsed.emplace(std::move(*url));
  return acl::CallingPage::remote(&*parsed);
}

}  // namespace zelk::shell
