// The words of the window shell's own dialogs, in English and Italian, chosen
// by the same rule as the program's other texts: Italian when the system's
// first preferred language starts with "it", English otherwise.
#pragma once

#include <string>
#include <string_view>

namespace zelk::shell {

struct DialogTexts {
  // A page asks for the camera, the microphone or both. The questions hold
  // "{site}" where the asking site goes; the titles name the devices.
  std::string_view camera_title;
  std::string_view microphone_title;
  std::string_view camera_and_microphone_title;
  std::string_view camera_question;
  std::string_view microphone_question;
  std::string_view camera_and_microphone_question;
  std::string_view deny_label;
  std::string_view allow_label;

  // A page asks to hand an address to another program (or to steer this one)
  // in a way the program cannot tie to the user's own click. The address is
  // shown under the question.
  std::string_view open_address_title;
  std::string_view open_address_question;
  std::string_view cancel_label;
  std::string_view open_label;
};

extern const DialogTexts english_dialog_texts;
extern const DialogTexts italian_dialog_texts;

// The table for a language tag.
const DialogTexts& dialog_texts_for_locale(std::string_view tag);

// The table for this process, chosen from the system's language on the first
// call (from any thread) and the same for every later call.
const DialogTexts& dialog_texts();

// `question` with its "{site}" replaced by `site`, taken as plain text.
std::string with_site(std::string_view question, std::string_view site);

// The most characters of an address the question shows.
inline constexpr std::size_t shown_address_limit = 200;

// An address as the question shows it: spaces, control characters,
// bidirectional controls and bytes that are not UTF-8 percent-encoded, so
// that text a page chose reads as an address and not as a sentence; longer
// than `shown_address_limit` characters, its middle is cut out for an
// ellipsis, so both its start and its end stay in sight.
std::string shown_address(std::string_view url);

}  // namespace zelk::shell
