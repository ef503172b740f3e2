/*
 * Maps an asset request path to a built-in file. The path is percent-decoded, and one slash is
 * trimmed from each end. The candidate keys are tried in order against the table, and the first
 * one that both exists and decompresses is returned with a content type chosen by its extension.
 */
#include <array>
#include <utility>

#include "platform/brotli/brotli.h"
#include "platform/context/context.h"

namespace zelk::context {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits becomes that byte; anything else stays.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A "%" needs two hex digits after it, so "a%2Fb" becomes "a/b", while "%zz" and a trailing
    // "%4" are kept as written.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view key) const {
  for (const Entry& e : entries_) {
    // The scan stops at the first key that matches: if that entry fails to decompress, the result
    // is none, and any later entry with the same key is never tried.
    if (e.key == key) return brotli::decompress(e.stored);
  }
  return std::nullopt;
}

std::optional<ResolvedAsset> resolve_asset_request(const AssetTable& table,
                                                    std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Only one slash is removed at each end, so "//x/" becomes "/x" and is looked up as "//x". A
  // "%2F" has already turned into a slash here.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html", so any path falls back to the index page when it exists.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                  "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = "/" + candidate;
    if (auto bytes = table.get(key)) {
      std::string type(content_type_for(key));
      return ResolvedAsset{std::move(key), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".png", "image/png"},
      {".css", "text/css"},         {".js", "text/javascript"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  };
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == key.npos ? key : key.substr(slash + 1);
  for (const auto& [ext, type] : types) {
    // The match is case-sensitive and needs a name longer than the extension: "b.min.js" gives
    // text/javascript, while ".PNG" and a bare ".html" get the octet-stream default.
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace zelk::context
