#include "platform/shell/dialog_texts.h"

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

std::string with_site(std::string_view question, std::string_view site) {
  constexpr std::string_view marker = "{site}";
  std::string out(question);
  if (const auto at = out.find(marker); at != std::string::npos) out.replace(at, marker.size(), site);
  return out;
}

}  // namespace zelk::shell
