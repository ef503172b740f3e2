// Feeds arbitrary bytes to the URL parser, the form-urlencoded codec and the
// pattern compilers, and checks the invariants that must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

using zelk::url::Url;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Without a base, then with the part before the first NUL as the base.
  auto url = Url::parse(text);
  if (url) {
    // A serialization parses back to itself.
    auto again = Url::parse(url->href());
    check(again && again->href() == url->href());
    (void)url->origin().serialize();
    auto pairs = url->query_pairs();
    Url copy = *url;
    copy.set_query_pairs(pairs);
    check(Url::parse(copy.href()).has_value());
  }
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    auto base = Url::parse(text.substr(0, nul));
    if (base) {
      auto joined = base->join(text.substr(nul + 1));
      if (joined) {
        auto again = Url::parse(joined->href());
        check(again && again->href() == joined->href());
      }
    }
  }

  // Serializing decoded pairs and decoding again gives the same pairs.
  auto pairs = zelk::url::parse_form_urlencoded(text);
  check(zelk::url::parse_form_urlencoded(zelk::url::serialize_form_urlencoded(pairs)) == pairs);

  auto pattern = zelk::url::UrlPattern::compile(text);
  if (pattern && url) (void)pattern->matches(*url);
  auto label = zelk::url::WildcardPattern::compile(text);
  if (label) (void)label->matches(text);
  return 0;
}
