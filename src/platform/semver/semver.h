// Semantic Versioning 2.0.0: parsing, precedence and full equality.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace zelk::semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers

  std::string to_string() const;   // normal form
};

// Strict: "MAJOR.MINOR.PATCH[-PRE][+BUILD]", no leading zeros in numeric parts.
Expected<Version, std::string> parse_version(std::string_view text);

// Precedence by the standard (build metadata ignored).
std::strong_ordering compare_precedence(const Version& a, const Version& b);
// Precedence, then build metadata, so that versions differing only in build
// metadata are neither equal nor unordered.
std::strong_ordering compare_with_build(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);  // every part equal

}  // namespace zelk::semver
