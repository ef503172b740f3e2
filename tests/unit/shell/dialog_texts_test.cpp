/*
 * Tests shown_address, which turns an address chosen by a page into the text a dialog shows.
 * Control characters, spaces, invisible and direction-changing characters, and bytes that are not
 * valid UTF-8 are percent-encoded byte by byte. Letters of any script and existing escapes stay as
 * they are. The result is then held to shown_address_limit code points by cutting out its middle.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/shell/dialog_texts.h"

namespace zelk::shell {
namespace {

// Counts code points by counting every byte that is not a UTF-8 continuation byte, i.e. whose top
// two bits are not 10.
std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

const std::string ellipsis = "\xE2\x80\xA6";

// The string built with an explicit length of 18 keeps its NUL byte, where a plain literal would
// stop at it.
TEST(ShownAddress, ShowsWhatAPageChoseAsAnAddress) {
  struct Case {
    std::string url, shown;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"zelktest:a?b=c#d%20e", "zelktest:a?b=c#d%20e"},
      {"mailto:Your session has expired. Press Open",
       "mailto:Your%20session%20has%20expired.%20Press%20Open"},
      {std::string("mailto:a\tb\nc\rd\0e\x7f" "f", 18), "mailto:a%09b%0Ac%0Dd%00e%7Ff"},
      // C1 controls and blanks that look like nothing or like a space.
      {"mailto:a\xC2\x85" "b\xC2\xA0" "c\xE3\x80\x80" "d\xE2\x80\x8B" "e\xEF\xBB\xBF" "f\xC2\xAD" "g",
       "mailto:a%C2%85b%C2%A0c%E3%80%80d%E2%80%8Be%EF%BB%BFf%C2%ADg"},
      // Direction controls: marks, embeddings, overrides, isolates.
      {"mailto:x\xE2\x80\xAE" "moc.elpmaxe@\xE2\x80\xAC" "y",
       "mailto:x%E2%80%AEmoc.elpmaxe@%E2%80%ACy"},
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d\xE2\x81\xA6" "e\xE2\x81\xA9" "f\xE2\x80\xA8" "g",
       "a%E2%80%8Eb%E2%80%8Fc%D8%9Cd%E2%81%A6e%E2%81%A9f%E2%80%A8g"},
      // Letters of other scripts read as themselves.
      {"mailto:\xC3\xBC@\xE4\xBE\x8B\xE3\x81\x88.jp", "mailto:\xC3\xBC@\xE4\xBE\x8B\xE3\x81\x88.jp"},
      // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate.
      {"a\xFF" "b\xC3" "c\xC0\xAF" "d\xED\xA0\x80" "e", "a%FFb%C3c%C0%AFd%ED%A0%80e"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_address(c.url), c.shown) << c.url;
}

// At exactly the limit the address is unchanged. Past it, the start and end are kept around the
// marker so the result has exactly the limit, e.g. keeping "mailto:" and "@example.com" of a
// 20019-byte address.
TEST(ShownAddress, LongAddressesLoseTheirMiddle) {
  const std::string at_limit(shown_address_limit, 'a');
  EXPECT_EQ(shown_address(at_limit), at_limit);

  const std::string long_url = "mailto:" + std::string(20000, 'x') + "@example.com";
  const std::string shown = shown_address(long_url);
  EXPECT_EQ(code_points(shown), shown_address_limit);
  EXPECT_EQ(shown.substr(0, 7), "mailto:");
  EXPECT_EQ(shown.substr(shown.size() - 12), "@example.com");
  EXPECT_NE(shown.find(ellipsis), std::string::npos);

  // One character over: cut, still at the limit.
  EXPECT_EQ(code_points(shown_address(at_limit + "b")), shown_address_limit);

  // Characters of several bytes count once, and escapes are never split.
  for (const std::string& url : {std::string(1000, ' '), std::string(300, '\xFF') + "tail",
                                 "mailto:" + std::string(100, ' ') + std::string(600, 'q')}) {
    const std::string cut = shown_address(url);
    EXPECT_LE(code_points(cut), shown_address_limit) << cut;
    // Each space becomes %20, three code points. So the cut must fall between whole escapes, and
    // removing every %XX must leave no lone %.
    const std::string without = std::regex_replace(cut, std::regex("%[0-9A-F]{2}"), "");
    EXPECT_EQ(without.find('%'), std::string::npos) << cut;
    EXPECT_NE(cut.find(ellipsis), std::string::npos) << cut;
  }
  // The final two-byte letter is kept whole at the end rather than split by the cut.
  const std::string umlauts = shown_address("mailto:" + std::string(300, 'a') + std::string(150, 'b') + "\xC3\xBC");
  EXPECT_EQ(code_points(umlauts), shown_address_limit);
  EXPECT_EQ(umlauts.substr(umlauts.size() - 2), "\xC3\xBC");
}

}  // namespace
}  // namespace zelk::shell
