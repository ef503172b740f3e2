/*
 * Tests that parse_version accepts exactly the standard semantic-version grammar and prints back
 * the input unchanged. Tests that compare_precedence orders by the three core numbers and then
 * pre-release identifiers, ignoring build metadata. Tests that compare_with_build also breaks ties
 * on build metadata, yet never against precedence. Operator == counts build metadata, so two
 * versions can have equal precedence and still be unequal.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace zelk::semver {
namespace {

// Parses text the test expects to be valid. On failure it records the failure and returns a
// default Version, so the rest of the test still runs.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Version{};
}

// Each case also checks that to_string gives back the exact input, so identifiers keep their
// spelling, such as the leading zeros of the build identifier 007. UINT64_MAX is the largest major
// accepted.
TEST(SemverParse, AcceptsTheStandardForms) {
  struct Case {
    std::string_view text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.1.3", 0, 1, 3, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+build-01.007", 1, 0, 0, {}, {"build-01", "007"}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->major, c.major) << c.text;
    EXPECT_EQ(parsed->minor, c.minor) << c.text;
    EXPECT_EQ(parsed->patch, c.patch) << c.text;
    EXPECT_EQ(parsed->pre, c.pre) << c.text;
    EXPECT_EQ(parsed->build, c.build) << c.text;
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

// Rejected inputs include a missing or extra core part, a prefix or surrounding space, and leading
// zeros in core numbers or numeric pre-release identifiers. Also rejected are empty identifiers,
// characters other than ASCII letters, digits and hyphen, and a major one past UINT64_MAX.
TEST(SemverParse, RejectsInvalidForms) {
  for (std::string_view text : {"", "1.2", "1", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3",
                                "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-alpha..1",
                                "1.2.3-alpha.", "1.2.3+build..1", "1.2.3-01", "1.2.3-alpha_1",
                                "1.2.3+é", "1..3", "1.2.-3", "-1.2.3", "1.2.x",
                                "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
  }
}

// 0.1.10 sorts above 0.1.3 because the parts compare as numbers, not as text. The pre-release
// 0.1.3-beta sorts below the release 0.1.3.
TEST(SemverOrder, PackageVersionAgainstItsNeighbours) {
  const Version ours = v("0.1.3");
  EXPECT_EQ(ours, v("0.1.3"));
  EXPECT_EQ(compare_precedence(ours, v("0.1.3")), std::strong_ordering::equal);
  for (auto lower : {"0.1.2", "0.1.3-beta"}) {
    EXPECT_EQ(compare_precedence(ours, v(lower)), std::strong_ordering::greater) << lower;
  }
  for (auto higher : {"0.1.4", "0.2.0", "1.0.0", "0.1.10"}) {
    EXPECT_EQ(compare_precedence(ours, v(higher)), std::strong_ordering::less) << higher;
  }
}

TEST(SemverOrder, PreReleaseChainFromTheStandard) {
  const char* chain[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",       "1.0.0",         "2.0.0",
                         "2.1.0",            "2.1.1"};
  // Every pair with i < j is checked in both directions, so the whole chain must be strictly
  // increasing, not only between neighbours.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    for (size_t j = i + 1; j < std::size(chain); ++j) {
      EXPECT_EQ(compare_precedence(v(chain[i]), v(chain[j])), std::strong_ordering::less)
          << chain[i] << " < " << chain[j];
      EXPECT_EQ(compare_precedence(v(chain[j]), v(chain[i])), std::strong_ordering::greater);
    }
  }
  // Numeric identifiers compare as numbers even beyond 64 bits.
  EXPECT_EQ(compare_precedence(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")),
            std::strong_ordering::less);
}

// Build metadata is ignored for precedence but counts for equality and for compare_with_build.
TEST(SemverOrder, BuildMetadataIgnoredForPrecedenceButNotForEquality) {
  const Version a = v("1.0.0+001"), b = v("1.0.0+20130313144700"), plain = v("1.0.0");
  EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(a, plain), std::strong_ordering::equal);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == plain);
  EXPECT_NE(compare_with_build(a, b), std::strong_ordering::equal);
  // 0 <=> x reverses x, so this requires compare_with_build(a, b) to be the exact opposite of
  // compare_with_build(b, a).
  EXPECT_EQ(compare_with_build(a, b), 0 <=> compare_with_build(b, a));
  // A version without build metadata sorts before the same version with it.
  EXPECT_EQ(compare_with_build(plain, a), std::strong_ordering::less);
  EXPECT_EQ(compare_with_build(a, v("1.0.0+001")), std::strong_ordering::equal);
  // Build metadata never outweighs precedence.
  EXPECT_EQ(compare_with_build(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa")), std::strong_ordering::less);
}

}  // namespace
}  // namespace zelk::semver
