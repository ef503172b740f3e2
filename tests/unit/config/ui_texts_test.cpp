#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "lib/ui_texts.h"
#include "platform/shell/dialog_texts.h"

namespace zelk {
namespace {

TEST(UiTexts, ChoiceByTag) {
  const std::pair<std::string_view, const UiTexts*> cases[] = {
      {"it-IT", &italian_ui_texts}, {"IT-it", &italian_ui_texts}, {"it-CH", &italian_ui_texts},
      {"IT", &italian_ui_texts},    {"ita", &italian_ui_texts},   {"it", &italian_ui_texts},
      {"i", &english_ui_texts},     {"", &english_ui_texts},      {"en-GB", &english_ui_texts},
      {"en-US", &english_ui_texts}, {"de-DE", &english_ui_texts}, {"fr", &english_ui_texts},
      {"\xc4\xb0t", &english_ui_texts},  // a capital I with a dot is no ASCII letter
  };
  for (const auto& [tag, table] : cases) {
    EXPECT_EQ(&texts_for_locale(tag), table) << tag;
    // The shell's dialogs speak the same language as the rest of the program.
    const auto* dialogs = table == &italian_ui_texts ? &shell::italian_dialog_texts : &shell::english_dialog_texts;
    EXPECT_EQ(&shell::dialog_texts_for_locale(tag), dialogs) << tag;
  }
  EXPECT_EQ(shell::with_site(shell::italian_dialog_texts.camera_question, "zelk.app"),
            "Consentire a zelk.app di usare la fotocamera?");
  EXPECT_EQ(shell::with_site(shell::english_dialog_texts.microphone_question, "%s%n"),
            "Allow %s%n to use your microphone?");
}

// The entries something reads, byte for byte; the escapes pin the non-ASCII
// characters.
TEST(UiTexts, EntriesReadByTheProgram) {
  struct Case {
    size_t index;
    std::string_view english, italian;
  };
  const Case cases[] = {
      {0, "Open ZELK", "Apri ZELK"},
      {2, "Check for Updates\xe2\x80\xa6", "Controlla aggiornamenti\xe2\x80\xa6"},
      {7, "Quit ZELK", "Esci da ZELK"},
      {25, "Update ready", "Aggiornamento pronto"},
      {26, "Click to restart ZELK on the new version.", "Clicca per riavviare ZELK con la nuova versione."},
      {27, "You're on the latest version of ZELK.", "Hai gi\xc3\xa0 l'ultima versione di ZELK."},
      {28, "Couldn't check for updates.", "Non \xc3\xa8 stato possibile controllare gli aggiornamenti."},
      {29, "Download complete", "Download completato"},
      {30, "It\xe2\x80\x99s in your Downloads folder.", "\xc3\x88 nella cartella Download."},
      {31, "Notification Settings\xe2\x80\xa6", "Impostazioni notifiche\xe2\x80\xa6"},
      {1, "Settings\xe2\x80\xa6", "Impostazioni\xe2\x80\xa6"},
      {19, "Home", "Home"},
      {33,
       "Without notifications you won't see messages and calls while ZELK is in the background. "
       "You can turn them back on in System Settings.",
       "Senza notifiche non vedrai messaggi e chiamate quando ZELK \xc3\xa8 in secondo piano. "
       "Puoi riattivarle in Impostazioni di Sistema."},
      {35, "Not Now", "Non ora"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(english_ui_texts.at(c.index), c.english) << c.index;
    EXPECT_EQ(italian_ui_texts.at(c.index), c.italian) << c.index;
  }
  EXPECT_EQ(english_ui_texts.quit_app_label, english_ui_texts.at(7));
  EXPECT_EQ(italian_ui_texts.download_complete_body, italian_ui_texts.at(30));
  for (size_t i = 0; i < UiTexts::size; ++i) {
    EXPECT_FALSE(english_ui_texts.at(i).empty()) << i;
    EXPECT_FALSE(italian_ui_texts.at(i).empty()) << i;
  }
  EXPECT_TRUE(english_ui_texts.at(UiTexts::size).empty());
}

std::map<std::string, std::string>* fake_env = nullptr;
const char* fake_getenv(const char* name) {
  auto it = fake_env->find(name);
  return it == fake_env->end() ? nullptr : it->second.c_str();
}

TEST(UiTexts, SystemLocaleFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> tag;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"LANG", "it_IT.UTF-8"}}, "it-IT"},
      {{{"LANG", "de_DE@euro"}}, "de-DE"},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "it_IT.UTF-8"}}, "it-IT"},
      {{{"LC_MESSAGES", "it_IT"}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr-FR"},
      {{{"LC_ALL", ""}, {"LANG", "it_CH.UTF-8"}}, "it-CH"},
      {{{"LANGUAGE", "it:en_US"}, {"LC_ALL", "en_US.UTF-8"}}, "it"},
      {{{"LANGUAGE", ":en_GB:it"}, {"LANG", "it_IT.UTF-8"}}, "en-GB"},
      {{{"LANGUAGE", ""}, {"LANG", "it_IT.UTF-8"}}, "it-IT"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    fake_env = &env;
    EXPECT_EQ(system_locale_from(&fake_getenv), c.tag) << (env.empty() ? "" : env.begin()->second);
  }
  fake_env = nullptr;
}

TEST(UiTexts, InitFollowsTheProcessEnvironment) {
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
  EXPECT_EQ(&init_ui_texts(), &english_ui_texts);
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_EQ(&init_ui_texts(), &italian_ui_texts);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(&init_ui_texts(), &english_ui_texts);
  for (const char* v : {"LC_ALL", "LANG"}) unsetenv(v);
}

TEST(UiTexts, CellIsChosenOnceForAllThreads) {
  std::vector<const UiTexts*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &ui_texts_cell(); });
  }
  for (auto& t : threads) t.join();
  for (const UiTexts* t : seen) EXPECT_EQ(t, seen[0]);
  EXPECT_TRUE(seen[0] == &english_ui_texts || seen[0] == &italian_ui_texts);
  // Later changes of the language settings change nothing.
  setenv("LANGUAGE", seen[0] == &english_ui_texts ? "it" : "en", 1);
  EXPECT_EQ(&ui_texts_cell(), seen[0]);
}

}  // namespace
}  // namespace zelk
