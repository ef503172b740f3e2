#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(ToValidUtf8, ReplacesEachIllFormedSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // é and an astral character kept
      {"a\xFF" "b", "a" + r + "b"},                                 // a lone bad byte
      {"\xE2\x82", r},                                              // a cut-off sequence: one replacement
      {"\xE2\x82" "x", r + "x"},
      {"\xED\xA0\x80", r + r + r},                                  // a surrogate is no valid start
      {"\xC0\xAF", r + r},                                          // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},                          // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::to_valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
