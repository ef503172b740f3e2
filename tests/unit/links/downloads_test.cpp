/*
 * Drives handle_download_event through scripted request and finish events, then checks which
 * completion notifications fire and how many map entries remain. A request stores its proposed
 * destination under the URL. A successful finish for a stored URL announces "download:" plus that
 * destination as text, while a failed finish announces nothing, and in both cases the stories
 * expect the entry to be gone. Other tests check that an abandoned lock stops all map changes
 * while calls still return true, and that path_to_text replaces bad UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/downloads.h"
#include "lib/ui_texts.h"

namespace zelk {
namespace {

// One step of a download's life: "+url dest" requested, "ok url" or "bad url" finished.
struct Step {
  char kind;  // '+', 'k' (finished with success), 'x' (finished without)
  std::string url;
  std::string destination;
};

struct Story {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> announced;  // notification ids
  std::size_t left;                    // entries left in the map
};

TEST(Downloads, RememberAndAnnounce) {
  const Story stories[] = {
      {"success", {{'+', "https://a.example/f", "/home/u/Downloads/f"}, {'k', "https://a.example/f", ""}},
       {"download:/home/u/Downloads/f"}, 0},
      {"failure", {{'+', "https://a.example/f", "/d/f"}, {'x', "https://a.example/f", ""}}, {}, 0},
      {"same url twice",
       {{'+', "https://a.example/f", "/d/first"},
        {'+', "https://a.example/f", "/d/second"},
        {'k', "https://a.example/f", ""},
        {'k', "https://a.example/f", ""}},
       {"download:/d/second"},
       0},
      {"never requested", {{'k', "https://a.example/other", ""}}, {}, 0},
      {"never finished", {{'+', "https://a.example/f", "/d/f"}, {'+', "https://a.example/g", "/d/g"}}, {}, 2},
      {"path bytes that are no UTF-8",
       {{'+', "https://a.example/f", "/d/\xff\xc3(x"}, {'k', "https://a.example/f", ""}},
       {"download:/d/\xEF\xBF\xBD\xEF\xBF\xBD(x"},
       0},
  };
  // Each story gets a fresh map and notifier, so no story sees another's entries. In "same url
  // twice" the second request overwrites the first destination, so the first success announces
  // "/d/second" and the second success finds nothing to announce.
  for (const auto& story : stories) {
    PendingDownloads pending;
    std::vector<std::string> announced;
    // The notifier also checks that the title and body come from the shared UI text cell, so only
    // the id varies from story to story.
    const DownloadNotifier notify = [&](std::string id, std::string_view title, std::string_view body) {
      EXPECT_EQ(title, ui_texts_cell().download_complete_title);
      EXPECT_EQ(body, ui_texts_cell().download_complete_body);
      announced.push_back(std::move(id));
    };
    for (const auto& step : story.steps) {
      // Each finish carries "/final/ignored", yet the expected ids hold only the requested
      // destination, so this path must never reach the announcement.
      shell::DownloadEvent event =
          step.kind == '+' ? shell::DownloadEvent(shell::DownloadRequested{step.url, step.destination})
                           : shell::DownloadEvent(shell::DownloadFinished{step.url, "/final/ignored", step.kind == 'k'});
      EXPECT_TRUE(handle_download_event(pending, event, notify)) << story.name;
      // The event is inspected after the handler has had it, and a request's destination must come
      // back exactly as proposed.
      if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
        EXPECT_EQ(requested->destination, step.destination) << "the proposal stays: " << story.name;
      }
    }
    EXPECT_EQ(announced, story.announced) << story.name;
    EXPECT_EQ(pending.size(), story.left) << story.name;
  }
}

TEST(Downloads, AnAbandonedLockLeavesTheMapAloneAndTheDownloadsGoOn) {
  PendingDownloads pending;
  int announced = 0;
  const DownloadNotifier notify = [&](std::string, std::string_view, std::string_view) { ++announced; };
  shell::DownloadEvent first = shell::DownloadRequested{"https://a.example/f", "/d/f"};
  ASSERT_TRUE(handle_download_event(pending, first, notify));
  // After abandon_for_test, the second request is not stored and the finish for the first URL
  // neither announces nor removes it. The map keeps its one entry, and every call still returns
  // true.
  pending.abandon_for_test();
  shell::DownloadEvent second = shell::DownloadRequested{"https://a.example/g", "/d/g"};
  shell::DownloadEvent done = shell::DownloadFinished{"https://a.example/f", std::nullopt, true};
  EXPECT_TRUE(handle_download_event(pending, second, notify));
  EXPECT_TRUE(handle_download_event(pending, done, notify));
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(pending.size(), 1u);
}

TEST(Downloads, PathTextReplacesEachBadSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/ascii", "/plain/ascii"},
      {"/caf\xC3\xA9/\xF0\x9F\x98\x80", "/caf\xC3\xA9/\xF0\x9F\x98\x80"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},            // cut short at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},          // cut short before a letter
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  // Valid multi-byte text passes through unchanged, and a sequence cut short becomes one
  // replacement character. Surrogate, overlong and out-of-range forms become one replacement per
  // byte, so the four bytes above U+10FFFF yield four.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(path_to_text(bytes), text);
}

}  // namespace
}  // namespace zelk
