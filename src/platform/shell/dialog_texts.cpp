#include "platform/shell/dialog_texts.h"

#include <cstdint>
#include <vector>

#include "platform/shell/locale.h"

namespace zelk::shell {

// Mnemonics: the underscore marks the key that answers with Alt.
const DialogTexts english_dialog_texts{
    "Camera",
    "Microphone",
    "Camera and microphone",
    "Allow {site} to use your camera?",
    "Allow {site} to use your microphone?",
    "Allow {site} to use your camera and microphone?",
    "_Deny",
    "_Allow",
    "Open address",
    "Open this address?",
    "_Cancel",
    "_Open",
};

const DialogTexts italian_dialog_texts{
    "Fotocamera",
    "Microfono",
    "Fotocamera e microfono",
    "Consentire a {site} di usare la fotocamera?",
    "Consentire a {site} di usare il microfono?",
    "Consentire a {site} di usare la fotocamera e il microfono?",
    "_Nega",
    "_Consenti",
    "Apri indirizzo",
    "Aprire questo indirizzo?",
    "_Annulla",
    "_Apri",
};

const DialogTexts& dialog_texts_for_locale(std::string_view tag) {
  return is_italian_tag(tag) ? italian_dialog_texts : english_dialog_texts;
}

const DialogTexts& dialog_texts() {
  static const DialogTexts& chosen = []() -> const DialogTexts& {
    const auto tag = get_system_locale();
    return dialog_texts_for_locale(tag ? *tag : "en");
  }();
  return chosen;
}

namespace {

// One character of UTF-8 text and how many bytes it takes; an ill-formed
// byte is a character of its own.
struct Character {
  char32_t code = 0;
  std::size_t length = 1;
  bool well_formed = false;
};

Character character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode are not text.
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
  return {code, length, true};
}

// Characters that change how the text around them reads without being seen
// as what they are: blanks, controls, line breaks and direction marks.
bool shown_encoded(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x061C || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
         c == 0x3000 || c == 0xFEFF;
}

void append_percent_encoded(std::string& out, std::string_view bytes) {
  constexpr char hex[] = "0123456789ABCDEF";
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
}

}  // namespace

std::string shown_address(std::string_view url) {
  // Each piece is what one character of the address shows as; an escape is
  // kept whole when the middle is cut.
  std::vector<std::string> pieces;
  std::size_t shown_length = 0;
  for (std::size_t at = 0; at < url.size();) {
    const Character c = character_at(url, at);
    std::string piece;
    if (!c.well_formed || shown_encoded(c.code)) {
      append_percent_encoded(piece, url.substr(at, c.length));
      shown_length += piece.size();
    } else {
      piece.assign(url.substr(at, c.length));
      shown_length += 1;
    }
    pieces.push_back(std::move(piece));
    at += c.length;
  }
  auto length_of = [](const std::string& piece) { return piece.starts_with('%') ? piece.size() : std::size_t{1}; };
  std::string out;
  if (shown_length <= shown_address_limit) {
    for (const auto& piece : pieces) out += piece;
    return out;
  }
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026
  const std::size_t room = shown_address_limit - 1;
  const std::size_t head_room = (room + 1) / 2, tail_room = room / 2;
  std::size_t head = 0, used = 0;
  while (head < pieces.size() && used + length_of(pieces[head]) <= head_room) used += length_of(pieces[head++]);
  std::size_t tail = pieces.size();
  used = 0;
  while (tail > head && used + length_of(pieces[tail - 1]) <= tail_room) used += length_of(pieces[--tail]);
  for (std::size_t i = 0; i < head; ++i) out += pieces[i];
  out += ellipsis;
  for (std::size_t i = tail; i < pieces.size(); ++i) out += pieces[i];
  return out;
}

std::string with_site(std::string_view question, std::string_view site) {
  constexpr std::string_view marker = "{site}";
  std::string out(question);
  if (const auto at = out.find(marker); at != std::string::npos) out.replace(at, marker.size(), site);
  return out;
}

}  // namespace zelk::shell
