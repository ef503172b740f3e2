#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "lib/build_constants.h"

namespace zelk {
namespace {

std::string base64_decode(std::string_view in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) return "<invalid>";
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

TEST(BuildConstants, UpdateKeyIsATwoLineMinisignPublicKeyFile) {
  const std::string_view key = build_constants::update_pubkey;
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find('='), std::string_view::npos);
  const std::string file = base64_decode(key);
  ASSERT_EQ(file.size(), 114u);
  EXPECT_EQ(file.substr(0, 19), "untrusted comment: ");
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  // The key line: "Ed" (the signature algorithm), 8 bytes of key id, 32 of key.
  const std::string key_line = base64_decode(std::string_view(file).substr(57, 56));
  ASSERT_EQ(key_line.size(), 42u);
  EXPECT_EQ(key_line.substr(0, 2), "Ed");

  if (std::string_view(ZELK_CONSTANTS_VARIANT) == "e2e") {
    // The end-to-end key matches the pair kept for signing test releases.
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tests/e2e/keys/e2e-update.pub", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file);
  }
}

TEST(BuildConstants, OriginAndEndpointShapes) {
  EXPECT_FALSE(build_constants::site_origin.ends_with('/'));
  EXPECT_TRUE(build_constants::update_endpoint.ends_with("/storage/v1/object/public/desktop/latest.json"));
  if (std::string_view(ZELK_CONSTANTS_VARIANT) == "product") {
    EXPECT_EQ(build_constants::site_origin, "https://zelk.app");
    EXPECT_TRUE(build_constants::update_endpoint.starts_with("https://"));
    EXPECT_EQ(build_constants::identifier, "app.zelk.desktop");
  }
  // The stand-in camera and microphone are for the end-to-end build only.
  EXPECT_EQ(build_constants::mock_capture_devices, std::string_view(ZELK_CONSTANTS_VARIANT) == "e2e");
}

}  // namespace
}  // namespace zelk
