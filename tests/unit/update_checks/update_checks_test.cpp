// What a finished check tells the user, by outcome, by who started it and in
// both languages.
#include <gtest/gtest.h>

#include "lib/update_checks.h"

namespace zelk {
namespace {

TEST(UpdateCheckNotice, ByOutcomeAndStarter) {
  struct Case {
    UpdateCheckOutcome outcome;
    bool user_initiated;
    const UiTexts* texts;
    std::optional<std::string_view> body;  // none: nothing is shown
  };
  const Case cases[] = {
      {UpdateCheckOutcome::failed, true, &english_ui_texts, "Couldn't check for updates."},
      {UpdateCheckOutcome::up_to_date, true, &english_ui_texts, "You're on the latest version of ZELK."},
      {UpdateCheckOutcome::up_to_date, true, &italian_ui_texts, "Hai gi\xc3\xa0 l'ultima versione di ZELK."},
      {UpdateCheckOutcome::failed, true, &italian_ui_texts,
       "Non \xc3\xa8 stato possibile controllare gli aggiornamenti."},
      {UpdateCheckOutcome::failed, false, &english_ui_texts, std::nullopt},
      {UpdateCheckOutcome::up_to_date, false, &italian_ui_texts, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "outcome " << static_cast<int>(c.outcome) << ", user "
                                    << c.user_initiated << ", " << (c.texts == &italian_ui_texts ? "it" : "en"));
    const auto notice = update_check_notice(c.outcome, c.user_initiated, *c.texts);
    if (!c.body) {
      EXPECT_FALSE(notice);
      continue;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->id, "zelk-update-check");
    EXPECT_EQ(notice->title, "ZELK");  // the product name in every language
    EXPECT_EQ(notice->body, *c.body);
  }
}

}  // namespace
}  // namespace zelk
