/*
 * Implements the URL record's non-parsing side: error texts, origin serialization and comparison,
 * the href serialization built from the stored components, and form-urlencoded query pairs. join
 * forwards to Url::parse with this URL as the base. set_query_pairs changes query_ and then calls
 * rebuild_href, which keeps href_ in step with the components. That matters because operator==
 * compares href_ alone, so any other change to a component needs the same call.
 */
#include "platform/url/url.h"

#include "platform/url/encoding.h"

namespace zelk::url {

using namespace detail;

// A value outside the listed enumerators falls out of the switch to the generic text below.
std::string_view error_text(ParseError error) {
  switch (error) {
    case ParseError::EmptyHost: return "empty host";
    case ParseError::InvalidInternationalDomainName: return "invalid international domain name";
    case ParseError::InvalidPortNumber: return "invalid port number";
    case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter: return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
  }
  return "invalid URL";
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// Opaque origins compare unequal even to themselves, so this comparison is not reflexive. Tuple
// origins compare all three fields.
bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Writes the scheme, ':', an optional "//" authority, the path, "?query" and "#fragment", in that
// order. The extra 16 reserved bytes cover the separators and the port digits. Userinfo appears
// only when the username or password is non-empty, and ':' only when there is a password.
void Url::rebuild_href() {
  href_.clear();
  href_.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 16 +
                (host_ ? host_->size() : 0) + (query_ ? query_->size() : 0) +
                (fragment_ ? fragment_->size() : 0));
  href_ += scheme_;
  href_ += ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ':';
        href_ += password_;
      }
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." the first empty segment would read back as a host.
    href_ += "/.";
  }
  href_ += path_;
  if (query_) {
    href_ += '?';
    href_ += *query_;
  }
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

Expected<Url, ParseError> Url::join(std::string_view reference) const { return parse(reference, this); }

std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::optional<std::string> Url::host() const { return host_; }
std::optional<uint16_t> Url::port() const { return port_; }
std::string Url::path() const { return path_; }
std::optional<std::string> Url::query() const { return query_; }
std::optional<std::string> Url::fragment() const { return fragment_; }
bool Url::has_opaque_path() const { return opaque_path_; }

// Compares the scheme exactly, so it relies on scheme_ already being stored in lower case.
bool Url::is_special() const {
  return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
         scheme_ == "ftp" || scheme_ == "file";
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's path is the URL that made it; only http(s) lends its origin.
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  // These schemes keep a tuple origin; a missing host becomes an empty host string.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return Origin{false, scheme_, host_.value_or(""), port_};
  // file: and every other scheme have opaque origins.
  return Origin{};
}

// The serialization is empty only for an empty list, because every pair writes at least "=". In
// that case the query is removed entirely rather than left as a bare "?".
void Url::set_query_pairs(const Pairs& pairs) {
  std::string serialized = serialize_form_urlencoded(pairs);
  if (serialized.empty()) {
    query_.reset();
    // An opaque path may not end in a space once nothing follows it.
    if (opaque_path_ && !fragment_)
      while (!path_.empty() && path_.back() == ' ') path_.pop_back();
  } else {
    query_ = std::move(serialized);
  }
  rebuild_href();
}

Pairs Url::query_pairs() const {
  if (!query_) return {};
  return parse_form_urlencoded(*query_);
}

// Splits on '&' and skips empty sequences such as those from "a&&b" or a trailing '&'. Each
// sequence splits at its first '=', so "a=b=c" gives ("a", "b=c") and "a" gives ("a", "").
Pairs parse_form_urlencoded(std::string_view input) {
  Pairs pairs;
  auto decode = [](std::string_view text) {
    std::string plus_as_space(text);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    // '+' becomes a space before percent-decoding, so "%2B" still decodes to a literal '+'.
    return to_valid_utf8(percent_decode(plus_as_space));
  };
  size_t start = 0;
  // The <= lets the sequence after the last '&' be read. For empty input, one empty sequence is
  // skipped and start becomes 1, which ends the loop.
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';  // every pair writes at least "="
    percent_encode(to_valid_utf8(name), EncodeSet::FormUrlencoded, out, true);
    out += '=';
    percent_encode(to_valid_utf8(value), EncodeSet::FormUrlencoded, out, true);
  }
  return out;
}

}  // namespace zelk::url
