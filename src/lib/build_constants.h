// Values fixed when the program is built. The product and the end-to-end
// executable differ only here: each links exactly one of the
// build_constants_*.cpp translation units, and every other object file is shared.
#pragma once

#include <string_view>

namespace zelk::build_constants {

// The product site's origin, e.g. "https://zelk.app" (no trailing "/").
extern const std::string_view site_origin;
// The reverse-domain application identifier, e.g. "app.zelk.desktop".
extern const std::string_view identifier;
// The one HTTPS address the update manifest is read from.
extern const std::string_view update_endpoint;
// Base64 of the two-line minisign public-key file that release signatures are
// checked against (152 characters, no padding).
extern const std::string_view update_pubkey;
// Pages get WebKit's stand-in camera and microphone in place of the real ones.
extern const bool mock_capture_devices;

}  // namespace zelk::build_constants
