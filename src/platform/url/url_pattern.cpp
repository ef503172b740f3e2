// URL patterns: the constructor-string form with literal text and "*"
// wildcards. Everything else the pattern syntax offers (named groups, regular
// expressions, "{}" groups, modifiers) is refused when compiling, so a pattern
// can never match more or less than it says.
#include "platform/url/url_pattern.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/url/encoding.h"
#include "platform/url/host.h"

namespace zelk::url {

using namespace detail;

namespace {

enum class TokenType { Char, Escaped, InvalidChar, Asterisk, Modifier, Open, Close, Regexp, Name, End };

struct Token {
  TokenType type;
  size_t index;      // offset in the text
  std::string value;  // the character itself (unescaped for Escaped)
};

bool is_name_char(unsigned char c, bool first) {
  if (c >= 0x80) return true;  // non-ASCII identifiers: refused later either way
  if (is_ascii_alpha(c) || c == '$' || c == '_') return true;
  return !first && is_ascii_digit(c);
}

// The pattern tokenizer. In strict mode an ill-formed escape or name is an
// error; in lenient mode (used to split the constructor string) it becomes an
// ordinary character.
Expected<std::vector<Token>, std::string> tokenize(std::string_view text, bool strict) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    // Keep each UTF-8 sequence together as one character.
    size_t len = 1;
    if (c >= 0x80)
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    std::string ch(text.substr(i, len));
    switch (c) {
      case '*':
        tokens.push_back({TokenType::Asterisk, i, ch});
        break;
      case '+':
      case '?':
        tokens.push_back({TokenType::Modifier, i, ch});
        break;
      case '{':
        tokens.push_back({TokenType::Open, i, ch});
        break;
      case '}':
        tokens.push_back({TokenType::Close, i, ch});
        break;
      case '(':
        tokens.push_back({TokenType::Regexp, i, ch});
        break;
      case '\\':
        if (i + 1 >= text.size()) {
          if (strict) return fail(std::string("a pattern may not end in \"\\\""));
          tokens.push_back({TokenType::InvalidChar, i, ch});
        } else {
          size_t elen = 1;
          if (static_cast<unsigned char>(text[i + 1]) >= 0x80)
            while (i + 1 + elen < text.size() && (static_cast<unsigned char>(text[i + 1 + elen]) & 0xC0) == 0x80)
              ++elen;
          tokens.push_back({TokenType::Escaped, i, std::string(text.substr(i + 1, elen))});
          len = 1 + elen;
        }
        break;
      case ':': {
        size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end], end == i + 1)) ++end;
        if (end == i + 1) {
          if (strict) return fail(std::string("\":\" must be escaped in a pattern"));
          tokens.push_back({TokenType::InvalidChar, i, ch});
        } else {
          tokens.push_back({TokenType::Name, i, std::string(text.substr(i, end - i))});
          len = end - i;
        }
        break;
      }
      default:
        tokens.push_back({TokenType::Char, i, ch});
    }
    i += len;
  }
  tokens.push_back({TokenType::End, text.size(), ""});
  return tokens;
}

enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, kComponents };

constexpr std::array<const char*, kComponents> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// One compiled component: literal runs with a "*" between each two.
struct Glob {
  std::vector<std::string> pieces;  // pieces.size() == wildcards + 1
  bool matches(std::string_view s) const {
    if (pieces.size() == 1) return s == pieces[0];
    const std::string& head = pieces.front();
    const std::string& tail = pieces.back();
    if (s.size() < head.size() + tail.size()) return false;
    if (s.substr(0, head.size()) != head || s.substr(s.size() - tail.size()) != tail) return false;
    // Leftmost placement of each middle piece is always the best choice with
    // "*" as the only wildcard, so one forward scan decides.
    size_t pos = head.size();
    size_t limit = s.size() - tail.size();
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
      size_t found = s.substr(0, limit).find(pieces[k], pos);
      if (found == std::string_view::npos) return false;
      pos = found + pieces[k].size();
    }
    return true;
  }
};

struct ConstructorParser {
  enum State { Init, ProtocolS, Authority, UsernameS, PasswordS, HostnameS, PortS, PathnameS, SearchS, HashS, Done };

  std::string_view text;
  std::vector<Token> tokens;
  std::array<std::optional<std::string>, kComponents> result;
  State state = Init;
  size_t index = 0, start = 0, increment = 1;
  int ipv6_depth = 0;
  bool special = false;

  const Token& at(size_t i) const { return tokens[std::min(i, tokens.size() - 1)]; }
  bool is_char(size_t i, char c) const {
    const Token& t = at(i);
    return t.value.size() == 1 && t.value[0] == c &&
           (t.type == TokenType::Char || t.type == TokenType::Escaped || t.type == TokenType::InvalidChar);
  }
  bool is_search_prefix(size_t i) const {
    const Token& t = at(i);
    if (t.value != "?") return false;
    if (t.type == TokenType::Char || t.type == TokenType::Escaped || t.type == TokenType::InvalidChar) return true;
    if (i == 0) return true;
    TokenType prev = at(i - 1).type;
    return !(prev == TokenType::Name || prev == TokenType::Regexp || prev == TokenType::Close ||
             prev == TokenType::Asterisk);
  }
  bool is_hash_prefix(size_t i) const { return is_char(i, '#'); }

  static int component_of(State s) {
    switch (s) {
      case ProtocolS: return Protocol;
      case UsernameS: return Username;
      case PasswordS: return Password;
      case HostnameS: return Hostname;
      case PortS: return Port;
      case PathnameS: return Pathname;
      case SearchS: return Search;
      case HashS: return Hash;
      default: return -1;
    }
  }

  void change_state(State next, size_t skip) {
    if (int comp = component_of(state); comp >= 0)
      result[comp] = std::string(text.substr(at(start).index, at(index).index - at(start).index));
    if (state != Init && next != Done) {
      bool before_host = state == ProtocolS || state == Authority || state == UsernameS || state == PasswordS;
      if (before_host && (next == PortS || next == PathnameS || next == SearchS || next == HashS) &&
          !result[Hostname])
        result[Hostname] = "";
      if ((before_host || state == HostnameS || state == PortS) && (next == SearchS || next == HashS) &&
          !result[Pathname])
        result[Pathname] = special ? "/" : "";
      if ((before_host || state == HostnameS || state == PortS || state == PathnameS) && next == HashS &&
          !result[Search])
        result[Search] = "";
    }
    state = next;
    index += skip;
    start = index;
    increment = 0;
  }

  void rewind_and_set(State next) {
    index = start;
    state = next;
    increment = 0;
  }

  void run() {
    while (index < tokens.size()) {
      increment = 1;
      if (at(index).type == TokenType::End) {
        if (state == Init) {
          index = start;
          if (is_hash_prefix(index)) {
            change_state(HashS, 1);
          } else if (is_search_prefix(index)) {
            change_state(SearchS, 1);
          } else {
            change_state(PathnameS, 0);
          }
          index += increment;
          continue;
        }
        if (state == Authority) {
          rewind_and_set(HostnameS);
          index += increment;
          continue;
        }
        change_state(Done, 0);
        break;
      }
      switch (state) {
        case Init:
          if (is_char(index, ':')) rewind_and_set(ProtocolS);
          break;
        case ProtocolS:
          if (is_char(index, ':')) {
            std::string_view protocol = text.substr(at(start).index, at(index).index - at(start).index);
            special = protocol_may_be_special(protocol);
            if (is_char(index + 1, '/') && is_char(index + 2, '/')) {
              change_state(Authority, 3);
            } else if (special) {
              change_state(Authority, 1);
            } else {
              change_state(PathnameS, 1);
            }
          }
          break;
        case Authority:
          if (is_char(index, '@')) {
            rewind_and_set(UsernameS);
          } else if (is_char(index, '/') || is_search_prefix(index) || is_hash_prefix(index)) {
            rewind_and_set(HostnameS);
          }
          break;
        case UsernameS:
          if (is_char(index, ':')) {
            change_state(PasswordS, 1);
          } else if (is_char(index, '@')) {
            change_state(HostnameS, 1);
          }
          break;
        case PasswordS:
          if (is_char(index, '@')) change_state(HostnameS, 1);
          break;
        case HostnameS:
          if (is_char(index, '[')) {
            ++ipv6_depth;
          } else if (is_char(index, ']')) {
            --ipv6_depth;
          } else if (is_char(index, ':') && ipv6_depth == 0) {
            change_state(PortS, 1);
          } else if (is_char(index, '/')) {
            change_state(PathnameS, 0);
          } else if (is_search_prefix(index)) {
            change_state(SearchS, 1);
          } else if (is_hash_prefix(index)) {
            change_state(HashS, 1);
          }
          break;
        case PortS:
          if (is_char(index, '/')) {
            change_state(PathnameS, 0);
          } else if (is_search_prefix(index)) {
            change_state(SearchS, 1);
          } else if (is_hash_prefix(index)) {
            change_state(HashS, 1);
          }
          break;
        case PathnameS:
          if (is_search_prefix(index)) {
            change_state(SearchS, 1);
          } else if (is_hash_prefix(index)) {
            change_state(HashS, 1);
          }
          break;
        case SearchS:
          if (is_hash_prefix(index)) change_state(HashS, 1);
          break;
        case HashS:
        case Done:
          break;
      }
      index += increment;
    }
    // A pattern that names a host but no port means the default port.
    if (result[Hostname] && !result[Port]) result[Port] = "";
  }

  static bool protocol_may_be_special(std::string_view protocol);
};

std::optional<uint16_t> default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Splits a component pattern into literal runs around each "*", refusing
// every other pattern feature.
Expected<std::vector<std::string>, std::string> split_component(std::string_view text, const char* name) {
  auto tokens = tokenize(text, true);
  auto where = [&](const std::string& what) {
    return std::string(what) + " in the " + name + " of a URL pattern: \"" + std::string(text) + "\"";
  };
  if (!tokens) return fail(where(tokens.error()));
  std::vector<std::string> pieces(1);
  for (const Token& t : *tokens) {
    switch (t.type) {
      case TokenType::Char:
      case TokenType::Escaped:
        pieces.back() += t.value;
        break;
      case TokenType::Asterisk:
        pieces.emplace_back();
        break;
      case TokenType::Name:
        return fail(where("named groups are not supported"));
      case TokenType::Regexp:
        return fail(where("regular expressions are not supported"));
      case TokenType::Open:
      case TokenType::Close:
        return fail(where("groups are not supported"));
      case TokenType::Modifier:
        return fail(where("modifiers are not supported"));
      case TokenType::InvalidChar:
        return fail(where("invalid character"));
      case TokenType::End:
        break;
    }
  }
  return pieces;
}

bool ConstructorParser::protocol_may_be_special(std::string_view protocol) {
  auto pieces = split_component(protocol, "protocol");
  if (!pieces) return false;
  Glob glob{*pieces};
  for (auto& piece : glob.pieces)
    for (char& c : piece) c = ascii_lower(c);
  for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"})
    if (glob.matches(s)) return true;
  return false;
}

// Brings a literal run into the form the URL parser gives the same text.
Expected<std::string, std::string> canonicalize(Component comp, const std::string& piece, bool special,
                                                const char* name) {
  if (piece.empty()) return piece;
  auto invalid = [&](std::string_view why) {
    return fail(std::string(why) + " in the " + name + " of a URL pattern: \"" + piece + "\"");
  };
  std::string out;
  switch (comp) {
    case Protocol:
      for (char c : piece) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
          return invalid("invalid scheme character");
        out += ascii_lower(c);
      }
      return out;
    case Username:
    case Password:
      percent_encode(piece, EncodeSet::Userinfo, out);
      return out;
    case Hostname: {
      auto host = parse_host(piece, special);
      if (!host) return invalid(error_text(host.error()));
      return host.value();
    }
    case Port: {
      uint32_t value = 0;
      for (char c : piece) {
        if (!is_ascii_digit(c)) return invalid("invalid port number");
        value = std::min<uint32_t>(value * 10 + (c - '0'), 70000);
      }
      if (value > 65535) return invalid("invalid port number");
      return std::to_string(value);
    }
    case Pathname: {
      // The URL parser resolves dot segments and percent-encodes; a run that
      // does not begin with "/" is parsed behind a placeholder segment.
      bool leading_slash = piece[0] == '/';
      std::string escaped;
      for (char c : leading_slash ? piece : "/-" + piece) {
        if (c == '?') escaped += "%3F";
        else if (c == '#') escaped += "%23";
        else escaped += c;
      }
      auto url = Url::parse((special ? "https://pattern.invalid" : "pattern:") + escaped);
      if (!url) return invalid("invalid path");
      out = url->path();
      if (!leading_slash) out.erase(0, std::min<size_t>(2, out.size()));
      return out;
    }
    case Search:
      percent_encode(piece, special ? EncodeSet::SpecialQuery : EncodeSet::Query, out);
      return out;
    case Hash:
      percent_encode(piece, EncodeSet::Fragment, out);
      return out;
    case kComponents:
      break;
  }
  return out;
}

}  // namespace

struct UrlPattern::Compiled {
  std::array<Glob, kComponents> globs;
};

Expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  auto tokens = tokenize(text, false);
  if (!tokens) return fail(tokens.error());
  ConstructorParser parser{text, std::move(tokens.value())};
  parser.run();
  auto& parts = parser.result;
  if (!parts[Protocol])
    return fail("a URL pattern needs a scheme (relative patterns are not supported): \"" + std::string(text) + "\"");

  // Parts the text leaves out match anything; so do an empty search or hash
  // and an empty or "/" path.
  for (auto& part : parts)
    if (!part) part = "*";
  if (parts[Search]->empty()) parts[Search] = "*";
  if (parts[Hash]->empty()) parts[Hash] = "*";
  if (parts[Pathname]->empty() || *parts[Pathname] == "/") parts[Pathname] = "*";
  std::string protocol = *parts[Protocol];
  for (char& c : protocol) c = ascii_lower(c);
  if (auto port = default_port_of(protocol); port && *parts[Port] == std::to_string(*port))
    parts[Port] = "";

  bool special = parser.special;
  auto compiled = std::make_shared<Compiled>();
  for (int comp = 0; comp < kComponents; ++comp) {
    auto pieces = split_component(*parts[comp], kComponentNames[comp]);
    if (!pieces) return fail(pieces.error());
    for (auto& piece : *pieces) {
      auto canonical = canonicalize(static_cast<Component>(comp), piece, special, kComponentNames[comp]);
      if (!canonical) return fail(canonical.error());
      piece = std::move(canonical.value());
    }
    compiled->globs[comp].pieces = std::move(pieces.value());
  }
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.compiled_ = std::move(compiled);
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  if (!compiled_) return false;
  const std::array<std::string, kComponents> parts = {
      url.scheme(),
      url.username(),
      url.password(),
      url.host().value_or(""),
      url.port() ? std::to_string(*url.port()) : "",
      url.path(),
      url.query().value_or(""),
      url.fragment().value_or(""),
  };
  for (int comp = 0; comp < kComponents; ++comp)
    if (!compiled_->globs[comp].matches(parts[comp])) return false;
  return true;
}

}  // namespace zelk::url
