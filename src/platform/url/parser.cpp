// The basic URL parser: one pass over the input as a state machine, building
// a URL record that Url then serializes.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/encoding.h"
#include "platform/url/host.h"
#include "platform/url/url.h"

namespace zelk::url {

using namespace detail;

namespace {

// Marks the position just past the input; c takes this value there.
constexpr int kEof = -1;

// Holds the URL record that the state machine fills. host and port are optional, so having no host
// differs from having an empty host. opaque chooses whether opaque_path or the segment list path
// is used.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  bool opaque = false;
  std::string opaque_path;
  std::optional<std::string> query, fragment;
};

// Gives the ports that are dropped when written explicitly; "file" and non-special schemes have
// none.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes get backslashes treated as slashes, a required host and the SpecialQuery set.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts both "C:" and "C|"; the normalized form below accepts only the colon.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The two-letter drive must be the whole text or be followed by a path, query or fragment
// delimiter, so "C:x" does not count.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// "%2e" counts as a dot in either case, so "%2E", ".%2e" and "%2e%2e" are dot segments too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Strips leading and trailing C0 controls and spaces, removes every tab and
// newline, and replaces ill-formed UTF-8.
std::string preprocess(std::string_view raw) {
  // Every byte up to 0x20 counts as a C0 control or space here.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') cleaned += raw[i];
  // Valid input skips the replacement pass.
  if (is_valid_utf8(cleaned)) return cleaned;
  return to_valid_utf8(cleaned);
}

}  // namespace

// Converts between Url and Record and runs the state machine. A base Url becomes a Record before
// run, and the resulting Record becomes a Url afterward.
class Parser {
 public:
  // Rebuilds a Record from a base Url so that relative input can copy its parts.
  static Record record_of(const Url& url) {
    Record r;
    r.scheme = url.scheme_;
    r.username = url.username_;
    r.password = url.password_;
    r.host = url.host_;
    r.port = url.port_;
    r.opaque = url.opaque_path_;
    if (r.opaque) {
      r.opaque_path = url.path_;
    } else if (!url.path_.empty()) {
      // Segments never hold "/", so the serialized path splits back exactly.
      size_t start = 1;
      // Splitting starts after the leading '/': "/a/b" gives "a" and "b", "/" gives one empty
      // segment, and an empty path gives none.
      for (size_t i = 1; i <= url.path_.size(); ++i) {
        if (i == url.path_.size() || url.path_[i] == '/') {
          r.path.emplace_back(url.path_.substr(start, i - start));
          start = i + 1;
        }
      }
    }
    r.query = url.query_;
    r.fragment = url.fragment_;
    return r;
  }

  static Url url_of(Record&& r) {
    Url url;
    url.scheme_ = std::move(r.scheme);
    url.username_ = std::move(r.username);
    url.password_ = std::move(r.password);
    url.host_ = std::move(r.host);
    url.port_ = r.port;
    url.opaque_path_ = r.opaque;
    if (r.opaque) {
      url.path_ = std::move(r.opaque_path);
    } else {
      size_t size = 0;
      // Each segment needs its length plus one '/'.
      for (const auto& s : r.path) size += s.size() + 1;
      url.path_.reserve(size);
      for (const auto& s : r.path) {
        url.path_ += '/';
        url.path_ += s;
      }
    }
    url.query_ = std::move(r.query);
    url.fragment_ = std::move(r.fragment);
    // Runs after every field is assigned, so href is built from the final record.
    url.rebuild_href();
    return url;
  }

  static Expected<Url, ParseError> parse(std::string_view raw, const Url* base_url) {
    std::optional<Record> base;
    if (base_url) base = record_of(*base_url);
    // The base record lives in this frame, and run only reads it through the pointer.
    auto result = run(preprocess(raw), base ? &*base : nullptr);
    if (!result) return fail(result.error());
    return url_of(std::move(result.value()));
  }

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  // Steps p over the input one code unit at a time. A state may use --p so the next state reads
  // the same character again, or move p forward to skip one. kEof past the end drives the final
  // states.
  static Expected<Record, ParseError> run(const std::string& input, const Record* base) {
    Record url;
    State state = State::SchemeStart;
    std::string buffer;
    // at_sign_seen and password_token_seen track credentials across several '@' in the authority;
    // inside_brackets keeps IPv6 colons from starting a port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;
    // Accumulates the port number; port_digits tells a bare ":" apart from an explicit port.
    uint32_t port_value = 0;
    bool port_digits = false;
    const size_t n = input.size();
    // Checks the character after p, not the one at p.
    auto remaining_starts_with = [&](size_t p, char c) { return p + 1 < n && input[p + 1] == c; };

    // The pointer may step back one before the start ("decrease pointer").
    for (ptrdiff_t p = 0;; ++p) {
      const int c = p < static_cast<ptrdiff_t>(n) ? static_cast<unsigned char>(input[p]) : kEof;
      switch (state) {
        case State::SchemeStart:
          if (c != kEof && is_ascii_alpha(c)) {
            buffer += ascii_lower(static_cast<char>(c));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            // When the first character is not a letter, it is parsed again, as input without a
            // scheme.
            --p;
          }
          break;

        case State::Scheme:
          if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
            buffer += ascii_lower(static_cast<char>(c));
          } else if (c == ':') {
            url.scheme = std::move(buffer);
            buffer.clear();
            special = is_special_scheme(url.scheme);
            if (url.scheme == "file") {
              state = State::File;
            } else if (special && base && base->scheme == url.scheme) {
              state = State::SpecialRelativeOrAuthority;
            } else if (special) {
              state = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with(p, '/')) {
              state = State::PathOrAuthority;
              ++p;
            } else {
              // Anything else after the colon, such as "mailto:x", is an opaque path.
              url.opaque = true;
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // The text was not a scheme after all, so parsing restarts at position 0 once the loop
            // increments p.
            p = -1;
          }
          break;

        case State::NoScheme:
          // Relative input needs a base, and an opaque base accepts only a fragment-only
          // reference.
          if (!base || (base->opaque && c != '#')) {
            return fail(ParseError::RelativeUrlWithoutBase);
          } else if (base->opaque && c == '#') {
            url.scheme = base->scheme;
            special = is_special_scheme(url.scheme);
            url.opaque = true;
            url.opaque_path = base->opaque_path;
            url.query = base->query;
            url.fragment = "";
            state = State::Fragment;
          } else if (base->scheme != "file") {
            state = State::Relative;
            --p;
          } else {
            state = State::File;
            --p;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          // "//" starts a new authority; anything else resolves relative to the base.
          if (c == '/' && remaining_starts_with(p, '/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::Relative;
            --p;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            // The second slash of "//" has been seen, so an authority follows.
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::Relative:
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          if (c == '/' || (special && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            // Without a leading slash, the base's authority, path and query are inherited first,
            // so an empty reference keeps all of them.
            url.username = base->username;
            url.password = base->password;
            url.host = base->host;
            url.port = base->port;
            url.path = base->path;
            url.query = base->query;
            if (c == '?') {
              url.query = "";
              state = State::Query;
            } else if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            } else if (c != kEof) {
              // A relative path segment drops the base's query and last path segment, so base path
              // /a/b with input "c" gives /a/c.
              url.query.reset();
              shorten_path(url);
              state = State::Path;
              --p;
            }
          }
          break;

        case State::RelativeSlash:
          if (special && (c == '/' || c == '\\')) {
            // After one slash, a second slash or backslash on a special URL begins the authority.
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            // A single slash keeps the base's authority but takes a new absolute path.
            url.username = base->username;
            url.password = base->password;
            url.host = base->host;
            url.port = base->port;
            state = State::Path;
            --p;
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          // Consumes "//" when present; otherwise the character is read again, so missing slashes
          // are tolerated.
          if (c == '/' && remaining_starts_with(p, '/')) {
            ++p;
          } else {
            --p;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          // Skips any number of slashes and backslashes before the authority.
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;

        case State::Authority:
          if (c == '@') {
            // A second '@' belongs to the credentials, so "a@b@c" gives username "a%40b" and host
            // "c". '%' is outside the Userinfo set, so the inserted "%40" is kept.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (size_t i = 0; i < buffer.size(); ++i) {
              // Only the first ':' separates the username from the password; later colons are
              // escaped into the password.
              if (buffer[i] == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              std::string& target = password_token_seen ? url.password : url.username;
              // Encodes one byte at a time so each byte lands in whichever field is current.
              percent_encode(std::string_view(buffer).substr(i, 1), EncodeSet::Userinfo, target);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            // Credentials followed by nothing: "user@" with no host.
            if (at_sign_seen && buffer.empty()) return fail(ParseError::EmptyHost);
            // Rewinds to the first buffered character so the Host state parses it again: at the
            // '/' of "host/x", p becomes -1 and the loop moves it to 0.
            p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::Host:
          // Colons inside "[...]" belong to an IPv6 address, not a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(ParseError::EmptyHost);
            auto host = parse_host(buffer, special);
            if (!host) return fail(host.error());
            url.host = std::move(host.value());
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            // Leaves the delimiter for PathStart to read.
            --p;
            if (special && buffer.empty()) return fail(ParseError::EmptyHost);
            auto host = parse_host(buffer, special);
            if (!host) return fail(host.error());
            url.host = std::move(host.value());
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::Port:
          if (c != kEof && is_ascii_digit(c)) {
            // Saturates: any number of leading zeros is fine, only the value is bounded.
            port_value = std::min<uint32_t>(port_value * 10 + (c - '0'), 70000);
            port_digits = true;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (port_digits) {
              if (port_value > 65535) return fail(ParseError::InvalidPortNumber);
              if (default_port(url.scheme) == port_value) {
                url.port.reset();
              } else {
                url.port = static_cast<uint16_t>(port_value);
              }
            }
            state = State::PathStart;
            --p;
          } else {
            // Any other character, as in "8a", fails.
            return fail(ParseError::InvalidPortNumber);
          }
          break;

        case State::File:
          url.scheme = "file";
          special = true;
          // File URLs always have a host, which stays empty unless one is parsed.
          url.host = "";
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base && base->scheme == "file") {
            url.host = base->host;
            url.path = base->path;
            url.query = base->query;
            if (c == '?') {
              url.query = "";
              state = State::Query;
            } else if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            } else if (c != kEof) {
              url.query.reset();
              // A relative reference that starts with a drive letter, such as "C|/x", replaces the
              // base path instead of resolving inside the base's directory.
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) {
                shorten_path(url);
              } else {
                url.path.clear();
              }
              state = State::Path;
              --p;
            }
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base && base->scheme == "file") {
              url.host = base->host;
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)) &&
                  !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
                url.path.push_back(base->path[0]);
            }
            state = State::Path;
            --p;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (is_windows_drive_letter(buffer)) {
              // The buffer is kept: the path state takes it as the first segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url.host = "";
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, special);
              if (!host) return fail(host.error());
              // "localhost" is stored as the empty host.
              if (*host == "localhost") host.value().clear();
              url.host = std::move(host.value());
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::PathStart:
          if (special) {
            state = State::Path;
            // The first slash or backslash of a special path is consumed here, and the Path state
            // collects the segment after it.
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;

        case State::Path:
          if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            bool slash = c == '/' || (special && c == '\\');
            // ".." removes the last segment. At the end of input, or before '?' or '#', an empty
            // segment is added so the path keeps its trailing slash, so "/a/b/.." gives /a/.
            if (is_double_dot(buffer)) {
              shorten_path(url);
              if (!slash) url.path.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url.path.emplace_back();
            } else if (!is_single_dot(buffer)) {
              if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                buffer[1] = ':';
              url.path.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
              url.query = "";
              state = State::Query;
            } else if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            }
          } else {
            char ch = static_cast<char>(c);
            // Escapes each byte with the Path set as it arrives, so the dot tests above see "%2e"
            // only when the input wrote it.
            percent_encode(std::string_view(&ch, 1), EncodeSet::Path, buffer);
          }
          break;

        case State::OpaquePath:
          if (c == '?' || c == '#') {
            // Spaces right before a query or fragment would otherwise be
            // lost when either is removed; they are dropped here instead.
            while (!url.opaque_path.empty() && url.opaque_path.back() == ' ') url.opaque_path.pop_back();
            if (c == '?') {
              url.query = "";
              state = State::Query;
            } else {
              url.fragment = "";
              state = State::Fragment;
            }
          } else if (c != kEof) {
            char ch = static_cast<char>(c);
            // Opaque paths escape only C0 controls and bytes from 0x7F up.
            percent_encode(std::string_view(&ch, 1), EncodeSet::C0Control, url.opaque_path);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            // Escapes the query in one pass when it ends; special schemes also escape the
            // apostrophe.
            percent_encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query, *url.query);
            buffer.clear();
            if (c == '#') {
              url.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::Fragment:
          if (c != kEof) {
            char ch = static_cast<char>(c);
            // Escapes fragments byte by byte with the Fragment set, which leaves '#' as written.
            percent_encode(std::string_view(&ch, 1), EncodeSet::Fragment, *url.fragment);
          }
          break;
      }
      // Stops after EOF has been handled. A state that steps back at EOF makes the next state see
      // EOF too, because the next iteration returns p to n.
      if (p >= static_cast<ptrdiff_t>(n)) break;
    }
    return url;
  }
};

Expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  return Parser::parse(input, base);
}

}  // namespace zelk::url
