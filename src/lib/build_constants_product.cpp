// Settings of the shipped product. The matching secret key signs releases and
// is kept off this repository.
#include "lib/build_constants.h"

namespace zelk::build_constants {

constexpr std::string_view site_origin = "https://zelk.app";
constexpr std::string_view identifier = "app.zelk.desktop";
constexpr std::string_view update_endpoint =
    "https://storage.zelk.app/storage/v1/object/public/desktop/latest.json";
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU1RTA5QzA1Qzg3ODMwNzAKUldSd01Ia"
    "klCWnpnVlUyV0dkTDQ0L3RrQVRISWtUUGlGTnFQNGlzL2NMbnI3V2ZTdUtiUS9oZ0sK";

constexpr bool mock_capture_devices = false;

}  // namespace zelk::build_constants
