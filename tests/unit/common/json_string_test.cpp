#include "common/json_string.h"

#include <gtest/gtest.h>

namespace {

TEST(ToJsonString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"https://zelk.app/workspace", "\"https://zelk.app/workspace\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\x1f\n\t", 4), "\"\\u0001\\u001f\\n\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"/é/\u2028", "\"/é/\u2028\""},
      {"</script>", "\"</script>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::to_json_string(c.in), c.out) << c.in;
}

}  // namespace
