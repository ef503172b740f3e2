// The update manifest an endpoint serves, read strictly: one bad entry spoils
// the whole document.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"

namespace zelk::updates {

struct ReleaseTarget {
  // As parsed: the download asks for its serialization, not the text written.
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With "platforms": by target key. Without: one download for every target.
  std::optional<std::map<std::string, ReleaseTarget>> platforms;
  std::optional<ReleaseTarget> everywhere;
};

Expected<UpdateManifest> read_update_manifest(const nlohmann::json& value);

// The first key that the manifest answers, with its entry; the error names
// every key tried.
Expected<std::pair<std::string, ReleaseTarget>> select_update_target(
    const UpdateManifest& manifest, std::span<const std::string> keys);

// Whether the announced version counts as an update of the running one.
bool is_newer_release(const semver::Version& announced, const semver::Version& running,
                      bool allow_downgrades);

// RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace zelk::updates
