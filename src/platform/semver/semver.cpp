/*
 * Parses version text into a Version and orders two Versions. parse_version takes off the build
 * part at the first "+", then the pre-release at the first "-" of what is left, and reads the
 * three core numbers last. parse_identifiers and parse_core_number check each piece and report the
 * first error found. compare_precedence and compare_with_build share compare_identifier, so
 * pre-release and build identifiers are ordered by the same rules.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <charconv>

namespace zelk::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Empty, non-digit and leading-zero parts are refused before converting, so from_chars fails only
// on a value above 2^64-1, e.g. "18446744073709551616" is reported as out of range.
Expected<uint64_t, std::string> parse_core_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail("empty " + std::string(what) + " version");
  if (!all_digits(part)) return fail("invalid " + std::string(what) + " version: " + std::string(part));
  if (part.size() > 1 && part[0] == '0') {
    return fail("leading zero in " + std::string(what) + " version: " + std::string(part));
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail(std::string(what) + " version out of range: " + std::string(part));
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not carry
// leading zeros, build identifiers may.
Expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                  bool pre_release) {
  // An empty text gives one empty identifier and so an error, as does a leading, trailing or
  // doubled dot: in "rc..1" the empty middle identifier fails.
  std::vector<std::string> out;
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (id.empty()) return fail("empty " + std::string(what) + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return fail("invalid character in " + std::string(what) + " identifier: " + std::string(id));
    }
    // Only an all-digit identifier longer than one character is refused: "01" fails, while "0" and
    // "0a" pass.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail("leading zero in pre-release identifier: " + std::string(id));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// An all-digit identifier ranks below any other, so "1" < "alpha". Two all-digit ones compare by
// length, then by character, so "9" < "10" without converting.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so a longer number is a larger one; this also holds
    // for numbers beyond 64 bits.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

// Core numbers print without leading zeros and identifiers are stored as written, so any text
// parse_version accepts comes back unchanged.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

Expected<Version, std::string> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;

  // The build part is taken off first because "-" may occur inside build identifiers: in
  // "1.0.0+a-b" the "-b" must not start a pre-release.
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first "-" after the core starts the pre-release; later ones belong to it.
  size_t dash = rest.find('-');
  // For example, "1.0.0-rc-1" has the single pre-release identifier "rc-1". A "-" inside the core,
  // as in "1-0.0", leaves only "1" as the core, which then fails.
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }

  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) {
      return fail("expected major.minor.patch: " + std::string(text));
    }
    std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    if (i == 2 && part.find('.') != std::string_view::npos) {
      return fail("expected major.minor.patch: " + std::string(text));
    }
    auto n = parse_core_number(part, names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

// Core numbers decide first, then the presence of a pre-release, then the pre-release identifiers
// pair by pair: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below its normal version.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the shorter list ranks lower: "alpha" < "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

// Build metadata matters only on a precedence tie, with the same identifier rules, and no build
// ranks below any build: 1.0.0 < 1.0.0+1.
std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  const size_t n = std::min(a.build.size(), b.build.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.build[i], b.build[i]); c != 0) return c;
  }
  return a.build.size() <=> b.build.size();
}

// Because compare_identifier is equal only for identical strings, this is true exactly when
// compare_with_build returns equal. compare_precedence can be equal while this is false.
bool operator==(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
         a.build == b.build;
}

}  // namespace zelk::semver
