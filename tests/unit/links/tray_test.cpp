/*
 * Checks the tray code in four parts. menu_action maps menu ids to actions by exact bytes.
 * tray_menu_entries yields a six-entry menu in English and Italian. tray_icon_image is a
 * well-formed 32×32 RGBA PNG that the shell decodes. It also checks that tray setup fails with a
 * readable error when the image does not decode, and that the shell's menu builder refuses an
 * empty id or a repeated id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/tray.h"
#include "platform/shell/app_state.h"
#include "platform/shell/tray.h"

namespace zelk {
namespace {

TEST(TrayMenu, IdsAreComparedByteForByte) {
  const std::pair<std::string, MenuAction> cases[] = {
      {"open", MenuAction::Open},
      {"check-updates", MenuAction::CheckUpdates},
      {"notification-settings", MenuAction::NotificationSettings},
      {"quit", MenuAction::Quit},
      {"home", MenuAction::Home},
      {"back", MenuAction::Back},
      {"forward", MenuAction::Forward},
      {"reload", MenuAction::Reload},
      {"settings", MenuAction::Settings},
      {"restart-update", MenuAction::RestartUpdate},
      {"Open", MenuAction::None},
      {"open ", MenuAction::None},
      {" quit", MenuAction::None},
      {"QUIT", MenuAction::None},
      {std::string("quit\0", 5), MenuAction::None},
      {"", MenuAction::None},
  };
  // Any change of case, surrounding space or embedded NUL gives None. "quit\0" is built with an
  // explicit length of 5, so it differs from "quit" only by a trailing zero byte.
  for (const auto& [id, action] : cases) EXPECT_EQ(menu_action(id), action) << id;
}

std::vector<std::string> describe(const std::vector<TrayMenuEntry>& entries) {
  std::vector<std::string> out;
  // Separators show as "-", so the order of items and separators is compared in one vector.
  for (const auto& e : entries) out.push_back(e.separator() ? "-" : std::string(e.id) + "=" + std::string(e.text));
  return out;
}

TEST(TrayMenu, SixEntriesInOrderInBothLanguages) {
  EXPECT_EQ(describe(tray_menu_entries(english_ui_texts)),
            (std::vector<std::string>{"open=Open ZELK", "-", "check-updates=Check for Updates…",
                                      "notification-settings=Notification Settings…", "-", "quit=Quit ZELK"}));
  EXPECT_EQ(describe(tray_menu_entries(italian_ui_texts)),
            (std::vector<std::string>{"open=Apri ZELK", "-", "check-updates=Controlla aggiornamenti…",
                                      "notification-settings=Impostazioni notifiche…", "-", "quit=Esci da ZELK"}));
}

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths and header fields.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

TEST(TrayPicture, IsA32By32RgbaPngOfThreeChunks) {
  auto png = tray_icon_image();
  // 8 signature bytes, a 25-byte IHDR chunk (13 data bytes plus 12 for length, type and CRC) and a
  // 12-byte empty IEND make 45 bytes. Anything longer must also hold image data.
  ASSERT_GT(png.size(), 8u + 25 + 12);
  ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::vector<std::string> chunks;
  // Each chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, so the walk advances 12
  // + length. The loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png.data() + at);
    chunks.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    if (chunks.back() == "IHDR") {
      const uint8_t* ihdr = png.data() + at + 8;
      EXPECT_EQ(be32(ihdr), 32u);
      EXPECT_EQ(be32(ihdr + 4), 32u);
      EXPECT_EQ(ihdr[8], 8);    // bits per channel
      EXPECT_EQ(ihdr[9], 6);    // RGBA
      EXPECT_EQ(ihdr[12], 0);   // not interlaced
    }
    at += 12 + length;
    // IEND must end exactly at the last byte, so nothing may trail the image.
    if (chunks.back() == "IEND") {
      EXPECT_EQ(at, png.size());
    }
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  auto decoded = shell::image_from_bytes(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->rgba.size(), 32u * 32u * 4u);
}

TEST(TrayPicture, BytesThatDoNotDecodeFailTheTray) {
  const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(shell::image_from_bytes(garbage));
  // The first 40 bytes hold the signature and the header but stop inside the image data, so
  // decoding must fail.
  auto truncated = tray_icon_image().first(40);
  EXPECT_FALSE(shell::image_from_bytes(truncated));

  // The handle is built from a bare AppState whose main thread is this test's thread, so the
  // failure that follows comes from the image bytes.
  auto state = std::make_shared<shell::detail::AppState>();
  state->main_thread = std::this_thread::get_id();
  auto set_up = setup_tray_with_image(shell::AppHandle(state), garbage);
  ASSERT_FALSE(set_up);
  EXPECT_NE(set_up.error().find("does not decode"), std::string::npos) << set_up.error();
}

TEST(TrayMenu, TheShellRefusesMenusItCouldNotDeliverChoicesFor) {
  // An item with an empty id is refused at build time. Two items both named "open" make the whole
  // menu fail, since a click on either would report the same id.
  EXPECT_FALSE(shell::build_menu_item(shell::new_menu_item("", "Nameless")));
  shell::MenuBuilder twice;
  shell::menu_add_item(twice, shell::build_menu_item(shell::new_menu_item("open", "A")).value());
  shell::menu_add_item(twice, shell::new_menu_separator());
  shell::menu_add_item(twice, shell::build_menu_item(shell::new_menu_item("open", "B")).value());
  EXPECT_FALSE(shell::build_menu(std::move(twice)));
}

}  // namespace
}  // namespace zelk
