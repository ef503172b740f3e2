// Shell-style wildcards for window labels.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/url/url_pattern.h"

namespace zelk::url {
namespace {

// Decodes UTF-8 into code points so that "?" and sets take one character, not
// one byte. Ill-formed bytes stand for themselves.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The lead byte gives the length: below 0x80 means one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four. Any other lead byte, or a sequence cut short by the end of the input, is
    // taken as a single byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits, then shifts in six bits per continuation byte. For
    // example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      ok = ok && (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // If any continuation byte lacks the 10 prefix, only the lead byte is emitted and decoding
    // resumes at the next byte.
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// One compiled pattern element. ch is used only by Literal; ranges and negated are used only by
// Set, where a single member is stored as a range from itself to itself.
struct Item {
  enum Kind { Literal, AnyOne, AnyRun, Set } kind;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t c) const {
    switch (kind) {
      case Literal: return c == ch;
      case AnyOne: return true;
      // match_items deals with AnyRun before it calls accepts, so this answer is not reached from
      // there.
      case AnyRun: return true;
      case Set: {
        bool in = false;
        for (auto [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
        // The != inverts membership for a "[!...]" set.
        return in != negated;
      }
    }
    return false;
  }
};

Expected<std::vector<Item>, std::string> compile_items(std::string_view text) {
  std::vector<char32_t> cps = code_points(text);
  std::vector<Item> items;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '*') {
      // Consecutive '*' characters collapse into one AnyRun, so match_items never backtracks over
      // equivalent stars.
      if (items.empty() || items.back().kind != Item::AnyRun) items.push_back({Item::AnyRun});
    } else if (c == '?') {
      items.push_back({Item::AnyOne});
    } else if (c == '[') {
      Item set{Item::Set};
      size_t j = i + 1;
      if (j < cps.size() && cps[j] == '!') {
        set.negated = true;
        ++j;
      }
      // A "]" right after the opening (or after "!") is a member, not the end.
      size_t first = j;
      for (; j < cps.size() && (cps[j] != ']' || j == first); ++j) {
        // A '-' between two members forms a range, but not when a ']' follows it, so "[a-]" holds
        // 'a' and '-'. A reversed range such as "z-a" is a compile error.
        if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
          if (cps[j + 2] < cps[j]) return fail(std::string("invalid range in wildcard pattern: ") + std::string(text));
          set.ranges.emplace_back(cps[j], cps[j + 2]);
          j += 2;
        } else {
          set.ranges.emplace_back(cps[j], cps[j]);
        }
      }
      // Running out of characters before a closing ']' means the class never ended. On success, i
      // moves to the ']' so the outer ++i steps past it.
      if (j >= cps.size()) return fail(std::string("unclosed character class in wildcard pattern: ") + std::string(text));
      items.push_back(std::move(set));
      i = j;
    } else {
      items.push_back({Item::Literal, c});
    }
  }
  return items;
}

// Matches with one resumable "*": on a mismatch the last "*" takes one more
// character. This is O(label × pattern) at worst, never exponential.
bool match_items(const std::vector<Item>& items, const std::vector<char32_t>& label) {
  // p indexes items and s indexes the label. star remembers the last AnyRun seen (SIZE_MAX when
  // there is none), and star_s the label position it was last tried from.
  size_t p = 0, s = 0;
  size_t star = SIZE_MAX, star_s = 0;
  while (s < label.size()) {
    if (p < items.size() && items[p].kind == Item::AnyRun) {
      star = p++;
      star_s = s;
    } else if (p < items.size() && items[p].accepts(label[s])) {
      ++p;
      ++s;
    } else if (star != SIZE_MAX) {
      // Backtracks to just after the star, letting it cover one more label character. For example,
      // "*b" on "ab" fails at 'a', then restarts with the star holding "a" and matches.
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].kind == Item::AnyRun) ++p;
  // Only a match that uses up every item counts; trailing stars that matched nothing were skipped
  // just above.
  return p == items.size();
}

}  // namespace

struct WildcardPattern::Compiled {
  std::vector<Item> items;
};

// The source text is kept for text(). The compiled items go into a shared immutable block, so
// copies of the pattern share them.
Expected<WildcardPattern, std::string> WildcardPattern::compile(std::string_view text) {
  auto items = compile_items(text);
  if (!items) return fail(items.error());
  WildcardPattern pattern;
  pattern.text_ = std::string(text);
  pattern.compiled_ = std::make_shared<const Compiled>(Compiled{std::move(items.value())});
  return pattern;
}

bool WildcardPattern::matches(std::string_view label) const {
  // A default-constructed pattern has no compiled block and matches nothing.
  return compiled_ && match_items(compiled_->items, code_points(label));
}

}  // namespace zelk::url
