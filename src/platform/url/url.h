// URLs by the WHATWG URL Standard: parsing with and without a base, the
// standard's serialization, origins, and application/x-www-form-urlencoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"

namespace zelk::url {

// Why a parse failed. Each kind has one fixed text (error_text), which page
// commands pass on to pages unchanged.
enum class ParseError {
  EmptyHost,                       // "empty host"
  InvalidInternationalDomainName,  // "invalid international domain name"
  InvalidPortNumber,               // "invalid port number"
  InvalidIpv4Address,              // "invalid IPv4 address"
  InvalidIpv6Address,              // "invalid IPv6 address"
  InvalidDomainCharacter,          // "invalid domain character"
  RelativeUrlWithoutBase,          // "relative URL without a base"
};

std::string_view error_text(ParseError error);

// An origin: a tuple (scheme, host, port) or an opaque origin. Two opaque
// origins are never equal, not even to themselves.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;               // serialized host
  std::optional<uint16_t> port;   // none for the scheme's default port
  std::string serialize() const;  // "null" for an opaque origin
  friend bool operator==(const Origin& a, const Origin& b);
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  static Expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // Parses `reference` against this URL.
  Expected<Url, ParseError> join(std::string_view reference) const;

  const std::string& href() const { return href_; }  // the serialization
  std::string scheme() const;                        // without ":", lower case
  std::string username() const;
  std::string password() const;
  std::optional<std::string> host() const;  // serialized host; none when the host is null
  std::optional<uint16_t> port() const;     // none when absent or the default
  std::string path() const;                 // serialized path (opaque or list)
  std::optional<std::string> query() const;     // without "?"
  std::optional<std::string> fragment() const;  // without "#"
  bool has_opaque_path() const;
  bool is_special() const;
  Origin origin() const;

  // Replaces the query with the form-urlencoded serialization of `pairs` (the
  // standard's URLSearchParams update steps); an empty list leaves no query.
  void set_query_pairs(const Pairs& pairs);
  // The query read as form-urlencoded pairs; empty when there is no query.
  Pairs query_pairs() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  void rebuild_href();

  std::string href_;
  // The URL record's components; href_ is their serialization.
  std::string scheme_, username_, password_;
  std::optional<std::string> host_;  // serialized
  std::optional<uint16_t> port_;
  std::string path_;  // serialized: an opaque path, or "/" before each segment
  std::optional<std::string> query_, fragment_;
  bool opaque_path_ = false;
  friend class Parser;
};

// application/x-www-form-urlencoded
Pairs parse_form_urlencoded(std::string_view input);  // percent-decoded, "+" as space
std::string serialize_form_urlencoded(const Pairs& pairs);

}  // namespace zelk::url
