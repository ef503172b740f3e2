// URL patterns (WHATWG URL Pattern Standard, constructor-string form with
// literal parts and "*" wildcards) and shell-style wildcards for window labels.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/url/url.h"

namespace zelk::url {

class UrlPattern {
 public:
  // A pattern text using features this implementation does not support (named
  // groups, regular expressions) is a compile error, never a silent wrong match.
  static Expected<UrlPattern, std::string> compile(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  struct Compiled;
  std::string text_;
  std::shared_ptr<const Compiled> compiled_;  // immutable, so copies share it
};

class WildcardPattern {
 public:
  // "*" any run (also none), "?" one character, "[...]" one character of a set;
  // the whole label must match; letter case counts.
  static Expected<WildcardPattern, std::string> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Compiled;
  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zelk::url
