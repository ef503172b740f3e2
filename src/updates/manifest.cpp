/*
 * Reads an update manifest from parsed JSON into an UpdateManifest, checking the version and
 * publication date strictly. read_update_manifest takes the version from "version" or "name", the
 * optional notes and pub_date, and either a "platforms" map of targets or one url/signature pair
 * at the top level. Any malformed part fails the whole read, with a message naming where it was
 * found. select_update_target then picks a download for a list of target keys, and
 * is_newer_release decides whether the parsed version counts as an update. digits, number and
 * days_in_month support the hand-written RFC 3339 check.
 */
#include "updates/manifest.h"

#include <cctype>


namespace zelk::updates {

namespace {

using json = nlohmann::json;

// Returns false when the range runs past the end, so callers may test positions before checking
// the length.
bool digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Callers confirm the characters with digits first; at most four digits are read, so the int
// cannot overflow.
int number(std::string_view s, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 and 2000 are leap years, while 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// object.at throws when the key is missing, so callers confirm the key exists before calling.
Expected<std::string> text_field(const json& object, const char* key, const std::string& where) {
  const auto& value = object.at(key);
  if (!value.is_string()) return fail(where + "\"" + key + "\" is not a string");
  return value.get<std::string>();
}

Expected<ReleaseTarget> read_target(const json& object, const std::string& where) {
  if (!object.is_object()) return fail(where + "is not an object");
  // texts[0] holds the url and texts[1] the signature.
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    const char* key = i == 0 ? "url" : "signature";
    if (!object.contains(key)) return fail(where + "has no \"" + key + "\"");
    auto text = text_field(object, key, where);
    if (!text) return fail(text.error());
    texts[i] = std::move(*text);
  }
  // Only the url is parsed here; the signature stays as text.
  auto url = url::Url::parse(texts[0]);
  if (!url) return fail(where + "\"url\" is not an absolute URL");
  return ReleaseTarget{std::move(*url), std::move(texts[1])};
}

Expected<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and an explicit null both read as absent.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("\"") + key + "\" is neither a string nor null");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Example: "1996-12-19T16:39:57-08:00" passes the fixed 19-character prefix, has no fraction at
// index 19, finds "-" there, and then needs exactly the six characters "-08:00" up to the end.
bool is_rfc3339_date_time(std::string_view s) {
  // full-date "T" partial-time time-offset
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' ||
      !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  // February 29 passes only in a leap year, so "2023-02-29T00:00:00Z" fails.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A second of 60 is a leap second.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
  size_t i = 19;
  // A fraction needs at least one digit, so "…:57.Z" fails.
  if (s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  // An offset or a Z is required; the text cannot end right after the seconds or the fraction.
  if (i == s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  // A numeric offset must be exactly ±hh:mm with nothing after it.
  if (s.size() != i + 6 || !digits(s, i + 1, 2) || s[i + 3] != ':' || !digits(s, i + 4, 2)) {
    return false;
  }
  return number(s, i + 1, 2) <= 23 && number(s, i + 4, 2) <= 59;
}

Expected<UpdateManifest> read_update_manifest(const json& value) {
  if (!value.is_object()) return fail(std::string("the manifest is not a JSON object"));
  UpdateManifest manifest;

  const bool has_version = value.contains("version"), has_name = value.contains("name");
  // Having both keys is refused rather than settled by preferring one of them.
  if (has_version && has_name) return fail(std::string("the manifest has both \"version\" and \"name\""));
  if (!has_version && !has_name) return fail(std::string("the manifest has no \"version\""));
  auto version_text = text_field(value, has_version ? "version" : "name", "the manifest's ");
  if (!version_text) return fail(version_text.error());
  std::string_view text = *version_text;
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto version = semver::parse_version(text);
  if (!version) return fail("the announced version \"" + *version_text + "\" is invalid: " + version.error());
  manifest.version = std::move(*version);

  auto notes = optional_text(value, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);
  auto date = optional_text(value, "pub_date");
  if (!date) return fail(date.error());
  if (*date && !is_rfc3339_date_time(**date)) {
    return fail("\"pub_date\" is not an RFC 3339 date-time: " + **date);
  }
  manifest.pub_date = std::move(*date);

  // A single bad platform entry fails the whole manifest.
  if (auto it = value.find("platforms"); it != value.end()) {
    if (!it->is_object()) return fail(std::string("\"platforms\" is not an object"));
    std::map<std::string, ReleaseTarget> platforms;
    for (const auto& [key, entry] : it->items()) {
      auto target = read_target(entry, "the platform entry \"" + key + "\" ");
      if (!target) return fail(target.error());
      platforms.emplace(key, std::move(*target));
    }
    manifest.platforms = std::move(platforms);
  } else {
    // Without "platforms", the top-level object must itself carry "url" and "signature".
    auto target = read_target(value, "the manifest without \"platforms\" ");
    if (!target) return fail(target.error());
    manifest.everywhere = std::move(*target);
  }
  return manifest;
}

Expected<std::pair<std::string, ReleaseTarget>> select_update_target(
    const UpdateManifest& manifest, std::span<const std::string> keys) {
  std::string tried;
  for (const auto& key : keys) {
    // A manifest without platforms answers the first key asked, whatever that key is.
    if (manifest.everywhere) return std::make_pair(key, *manifest.everywhere);
    if (manifest.platforms) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        return std::make_pair(key, it->second);
      }
    }
    // Collects the tried keys for the error, e.g. tried "a-b-c", "a-b".
    tried += (tried.empty() ? "" : ", ") + ("\"" + key + "\"");
  }
  return fail("the release has no download for this target (tried " + tried + ")");
}

bool is_newer_release(const semver::Version& announced, const semver::Version& running,
                      bool allow_downgrades) {
  // With downgrades allowed, any different version counts as an update, older ones included;
  // otherwise compare_with_build must rank the announced version strictly higher.
  if (allow_downgrades) return !(announced == running);
  return semver::compare_with_build(announced, running) > 0;
}

}  // namespace zelk::updates
