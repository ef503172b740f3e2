// Settings of the end-to-end test executable: a local site and update server,
// and a throw-away key pair whose secret half lives in tests/e2e/keys/.
#include "lib/build_constants.h"

namespace zelk::build_constants {

constexpr std::string_view site_origin = "http://127.0.0.1:47615";
constexpr std::string_view identifier = "app.zelk.desktop";
constexpr std::string_view update_endpoint =
    "http://127.0.0.1:47616/storage/v1/object/public/desktop/latest.json";
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRDM0QxN0M5QjYxQjdCNEEKUldSS2V4d"
    "TJ5UmM5VENiUVZJOUNwcitaeFR6TTVaeUN1TnpSNG1DTzN6Qk9yVkJwaDFVYnU2dDMK";

// WebKit's stand-in camera and microphone, so calls can be tried without devices.
constexpr bool mock_capture_devices = true;

}  // namespace zelk::build_constants
