#include <brotli/encode.h>

#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "lib/context.h"
#include "platform/brotli/brotli.h"
#include "platform/context/context.h"

namespace zelk::context {
namespace {

std::vector<uint8_t> compress(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> source_file(const std::string& relative) {
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltInFiles, ExactKeysGiveTheFilesOfOffline) {
  const AssetTable table = prepare_asset_table();
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0].key, "/icon.png");
  EXPECT_EQ(table.entries()[1].key, "/index.html");

  EXPECT_EQ(table.get("/index.html"), source_file("offline/index.html"));
  const auto icon = table.get("/icon.png");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(*icon, source_file("offline/icon.png"));
  // Stays compressed in the executable.
  EXPECT_LT(table.entries()[0].stored.size(), icon->size());

  for (std::string_view miss : {"/Index.html", "/INDEX.HTML", "/index.htm", "index.html",
                                "/index.html/", "", "/", "/icon.png ", "//index.html"}) {
    EXPECT_FALSE(table.get(miss).has_value()) << '"' << miss << '"';
  }
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes_for_all_pages().empty());
}

struct Fixture {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  std::vector<AssetTable::Entry> entries;
  explicit Fixture(std::vector<std::pair<std::string, std::vector<uint8_t>>> f) : files(std::move(f)) {
    for (auto& [key, stored] : files) entries.push_back({key, stored});
  }
  AssetTable table() const { return AssetTable(entries); }
};

TEST(AssetRequests, CandidatesInOrder) {
  const Fixture f({{"/index.html", compress("launch")},
                   {"/about.html", compress("about page")},
                   {"/docs/index.html", compress("docs index")},
                   {"/docs", compress("docs file")},
                   {"/a b.css", compress("spaced")},
                   {"/icon.png", compress("png")}});
  const AssetTable table = f.table();
  struct Case {
    std::string_view request, key, content_type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/about.html", "/about.html", "text/html"},
      {"/docs", "/docs", "application/octet-stream"},  // the path itself comes first
      {"/docs/", "/docs", "application/octet-stream"},
      {"/docs/index", "/docs/index.html", "text/html"},
      {"/a%20b.css", "/a b.css", "text/css"},
      {"/%69con.png", "/icon.png", "image/png"},
      {"/icon.png", "/icon.png", "image/png"},
      {"/nothing/here", "/index.html", "text/html"},  // the launch page answers everything else
      {"/ABOUT", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto hit = resolve_asset_request(table, c.request);
    ASSERT_TRUE(hit.has_value()) << c.request;
    EXPECT_EQ(hit->key, c.key) << c.request;
    EXPECT_EQ(hit->content_type, c.content_type) << c.request;
    EXPECT_EQ(hit->bytes, table.get(c.key)) << c.request;
  }
}

TEST(AssetRequests, CorruptOrMissingEntriesCountAsAbsent) {
  auto truncated = compress(std::string(3000, 'x') + "tail");
  truncated.resize(truncated.size() / 2);
  auto trailing = compress("about");
  trailing.push_back(0);
  const Fixture f({{"/index.html", compress("launch")},
                   {"/broken.html", bytes("not brotli at all")},
                   {"/broken/index.html", compress("deeper")},
                   {"/cut.html", truncated},
                   {"/extra.html", trailing},
                   {"/empty.html", {}}});
  const AssetTable table = f.table();
  for (std::string_view key : {"/broken.html", "/cut.html", "/extra.html", "/empty.html"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
  // A corrupt candidate is skipped for the next one.
  EXPECT_EQ(resolve_asset_request(table, "/broken")->key, "/broken/index.html");
  EXPECT_EQ(resolve_asset_request(table, "/cut")->key, "/index.html");

  const Fixture no_launch({{"/index.html", bytes("garbage")}});
  EXPECT_FALSE(resolve_asset_request(no_launch.table(), "/anything").has_value());
  EXPECT_FALSE(resolve_asset_request(AssetTable(), "/").has_value());
}

TEST(Brotli, StreamsPastTheBufferSizes) {
  // Incompressible data makes both the input and the output cross many
  // 4,096-byte buffers; repetitive data makes the output far longer than the input.
  std::mt19937 rng(7);
  std::string noise(50'000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string repeated(200'000, 'z');
  for (const std::string& original : {noise, repeated, std::string()}) {
    auto out = brotli::decompress(compress(original));
    ASSERT_TRUE(out.has_value()) << original.size();
    EXPECT_EQ(*out, bytes(original));
  }
}

TEST(ContentTypes, ByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},   {"/icon.png", "image/png"},
      {"/a/b.css", "text/css"},       {"/app.js", "text/javascript"},
      {"/m.json", "application/json"}, {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"}, {"/README", "application/octet-stream"},
      {"/.html", "application/octet-stream"}, {"/html.d/readme", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace zelk::context
