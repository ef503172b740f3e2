// Signatures here are made by the real minisign tool at test time, so the
// reader and the verifier are checked against the format as it is written.
#include "platform/minisign/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zelk::minisign;

namespace {

// Reads the whole file as bytes. Binary mode keeps the CR bytes the line-ending tests depend on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command with input, output and errors silenced, and fails the test on a non-zero
// status. An ASSERT inside a void helper returns only from the helper, so callers go on after a
// failure.
void run(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()), 0) << cmd;
}

std::string to_base64(std::string_view bytes) {
  // The length from sodium_base64_encoded_len includes room for a NUL, so 3 input bytes give 4
  // characters plus 1.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Splits on LF and drops the LF. For "a\nb\n" it gives {"a","b"}, which join_lines turns back into
// the same text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Builds one fixture for the whole suite in a temp directory. It creates two key pairs with the
// minisign tool, a 5014-byte data file, and three signatures of that file: prehashed and legacy
// with key a, and prehashed with key b. All of these are read back into static strings that every
// test shares.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 0 on its first success and 1 when already initialized, and both pass.
    // Only a negative value fails.
    ASSERT_GE(sodium_init(), 0);
    // mkdtemp replaces the six X's in place, so tmpl holds the created path afterwards.
    char tmpl[] = "/tmp/zelk-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const std::string d = dir.string() + "/";
    run("minisign -G -W -p " + d + "a.pub -s " + d + "a.key");
    run("minisign -G -W -p " + d + "b.pub -s " + d + "b.key");
    data = "release bytes\n";
    // i * 7 cast to char wraps around, and since 7 and 256 share no factor, every byte value
    // appears after the text line.
    for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);
    write_file(dir / "data", data);
    // The single quotes let the shell pass the tabs through unchanged. All three signatures carry
    // this same trusted comment.
    const std::string tc = "'timestamp:1700000000\tfile:data\tversion:0.2.0'";
    run("minisign -S -s " + d + "a.key -m " + d + "data -x " + d + "hashed.sig -t " + tc);
    // -l produces the signature that ReadsWhatTheToolWrites expects to parse as Algorithm::legacy.
    run("minisign -S -l -s " + d + "a.key -m " + d + "data -x " + d + "legacy.sig -t " + tc);
    run("minisign -S -s " + d + "b.key -m " + d + "data -x " + d + "other.sig -t " + tc);
    pub_a = read_file(dir / "a.pub");
    pub_b = read_file(dir / "b.pub");
    hashed = read_file(dir / "hashed.sig");
    legacy = read_file(dir / "legacy.sig");
    other = read_file(dir / "other.sig");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  static inline fs::path dir;
  static inline std::string data, pub_a, pub_b, hashed, legacy, other;
};

TEST_F(MinisignTest, ReadsWhatTheToolWrites) {
  auto key = parse_public_key(pub_a);
  ASSERT_TRUE(key) << key.error();
  auto sig = parse_signature(hashed);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->algorithm, Algorithm::prehashed);
  EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:data\tversion:0.2.0");
  EXPECT_EQ(sig->key_id, key->key_id);
  auto leg = parse_signature(legacy);
  ASSERT_TRUE(leg) << leg.error();
  EXPECT_EQ(leg->algorithm, Algorithm::legacy);
}

TEST_F(MinisignTest, Verification) {
  struct Case {
    const char* name;
    const std::string* pub;
    std::function<std::string()> sig;
    std::function<std::string()> payload;
    const char* error;  // nullptr: accepted
  };
  auto same = [](const std::string* s) { return [s] { return *s; }; };
  // Flips the lowest bit of byte 2507 of 5014, so the payload differs from the signed data by one
  // bit.
  auto flipped = [] {
    std::string d = data;
    d[d.size() / 2] ^= 0x01;
    return d;
  };
  auto retrusted = [](const std::string* s) {
    return [s] {
      auto lines = lines_of(*s);
      lines[2] += "\tversion:9.9.9";
      return join_lines(lines);
    };
  };
  // Key b's signature checked with key a is reported as another key, and the same signature
  // checked with key b passes. Empty data is treated as a mismatch and is not refused earlier.
  const Case cases[] = {
      {"prehashed", &pub_a, same(&hashed), same(&data), nullptr},
      {"legacy", &pub_a, same(&legacy), same(&data), nullptr},
      {"another key", &pub_a, same(&other), same(&data), "another key"},
      {"another key, right id", &pub_b, same(&other), same(&data), nullptr},
      {"changed byte, prehashed", &pub_a, same(&hashed), flipped, "does not match"},
      {"changed byte, legacy", &pub_a, same(&legacy), flipped, "does not match"},
      {"empty data", &pub_a, same(&hashed), [] { return std::string(); }, "does not match"},
      {"changed trusted comment, prehashed", &pub_a, retrusted(&hashed), same(&data),
       "trusted comment"},
      {"changed trusted comment, legacy", &pub_a, retrusted(&legacy), same(&data),
       "trusted comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(*c.pub);
    ASSERT_TRUE(key) << key.error();
    auto sig = parse_signature(c.sig());
    ASSERT_TRUE(sig) << sig.error();
    const std::string payload = c.payload();
    write_file(dir / "payload", payload);
    // In memory and from a file, with the same outcome.
    for (const auto& result : {verify(*key, *sig, bytes_of(payload)),
                               verify_file(*key, *sig, dir / "payload")}) {
      if (!c.error) {
        EXPECT_TRUE(result) << result.error();
      } else {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      }
    }
  }
  // A missing file fails with "cannot open" before any signature check.
  auto key = parse_public_key(pub_a);
  auto sig = parse_signature(hashed);
  auto missing = verify_file(*key, *sig, dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
}

// A signature whose key id was rewritten to match still fails on the bytes.
TEST_F(MinisignTest, ForgedKeyIdFailsOnTheSignature) {
  auto key = parse_public_key(pub_a);
  auto sig = parse_signature(other);
  ASSERT_TRUE(key && sig);
  // Only the id is copied. The signature bytes were still made with key b, so the check gets past
  // the id comparison and fails on the signature.
  sig->key_id = key->key_id;
  auto result = verify(*key, *sig, bytes_of(data));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("does not match"), std::string::npos);
}

TEST_F(MinisignTest, MalformedFilesAreRefused) {
  // Re-encodes a Base64 line with its first two bytes (the algorithm) replaced.
  auto with_algorithm = [](const std::string& line, const char* alg) {
    // 200 bytes is more than either decoded line needs. len receives the real decoded length, and
    // the buffer is cut to it before the edit.
    std::string raw(200, '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(),
                      line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw.resize(len);
    raw[0] = alg[0];
    raw[1] = alg[1];
    return to_base64(raw);
  };
  using Edit = std::function<void(std::vector<std::string>&)>;
  struct Case {
    const char* name;
    bool signature;  // else the public key
    Edit edit;
    const char* error;
  };
  // A key file has 2 lines: comment and Base64. A signature file has 4: comment, signature,
  // trusted comment and global signature. Each case breaks one thing and looks for its error text.
  // One CR is dropped before each LF, so "\r\r" at a line's end still leaves one CR.
  const Case cases[] = {
      {"key: missing key line", false, [](auto& l) { l.pop_back(); }, "expected 2 lines"},
      {"key: extra line", false, [](auto& l) { l.push_back(""); }, "expected 2 lines"},
      {"key: no comment prefix", false, [](auto& l) { l[0] = "comment: x"; }, "untrusted comment"},
      {"key: short Base64", false, [](auto& l) { l[1].pop_back(); }, "wrong length"},
      {"key: long Base64", false, [](auto& l) { l[1] += "AAAA"; }, "wrong length"},
      {"key: bad Base64", false, [](auto& l) { l[1][5] = '!'; }, "invalid Base64"},
      {"key: space in Base64", false, [](auto& l) { l[1][5] = ' '; }, "invalid Base64"},
      {"key: prehashed algorithm", false, [&](auto& l) { l[1] = with_algorithm(l[1], "ED"); },
       "algorithm"},
      {"sig: missing global signature", true, [](auto& l) { l.pop_back(); }, "expected 4 lines"},
      {"sig: missing trusted comment", true, [](auto& l) { l.erase(l.begin() + 2); },
       "expected 4 lines"},
      {"sig: trusted comment prefix", true, [](auto& l) { l[2] = "comment: x"; },
       "trusted comment"},
      {"sig: untrusted comment prefix", true, [](auto& l) { l[0] = "signature"; },
       "untrusted comment"},
      {"sig: short signature", true, [](auto& l) { l[1].resize(96); }, "wrong length"},
      {"sig: bad Base64", true, [](auto& l) { l[1][10] = '*'; }, "invalid Base64"},
      {"sig: padding in the middle", true, [](auto& l) { l[1][20] = '='; }, "invalid Base64"},
      {"sig: short global signature", true, [](auto& l) { l[3].resize(84); }, "wrong length"},
      {"sig: unknown algorithm", true, [&](auto& l) { l[1] = with_algorithm(l[1], "Ex"); },
       "algorithm"},
      {"sig: CR inside a line", true, [](auto& l) { l[2].insert(20, "\r"); }, "carriage return"},
      {"sig: two CRs at a line's end", true, [](auto& l) { l[0] += "\r\r"; }, "carriage return"},
      {"key: CR first in a line", false, [](auto& l) { l[1].insert(0, "\r"); }, "carriage return"},
  };
  // Each case starts from a fresh split of the real file, so edits never pile up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = lines_of(c.signature ? hashed : pub_a);
    c.edit(lines);
    const std::string text = join_lines(lines);
    // error() is read without a check, so every edit above must make parsing fail.
    std::string error = c.signature ? parse_signature(text).error() : parse_public_key(text).error();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Both parsers refuse empty text.
  EXPECT_FALSE(parse_signature(""));
  EXPECT_FALSE(parse_public_key(""));
}

// One CR before each LF is dropped, as `minisign -V` does; a lone CR does not
// end a line.
TEST_F(MinisignTest, CrLfLineEndings) {
  // The fixture keeps CR LF endings in the source tree and is first checked with minisign -V, so
  // the parser is held to what the tool itself accepts.
  const fs::path fixture = fs::path(ZELK_SOURCE_DIR) / "tests/unit/minisign/crlf";
  const std::string crlf_sig = read_file(fixture / "release.txt.minisig");
  ASSERT_NE(crlf_sig.find("\r\n"), std::string::npos) << "fixture lost its CR LF endings";
  run("minisign -V -p " + (fixture / "key.pub").string() + " -m " +
      (fixture / "release.txt").string() + " -x " + (fixture / "release.txt.minisig").string());

  auto key = parse_public_key(read_file(fixture / "key.pub"));
  ASSERT_TRUE(key) << key.error();
  auto sig = parse_signature(crlf_sig);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->untrusted_comment, "signature from minisign secret key");
  EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:release.txt\tversion:1.2.3");
  auto ok = verify_file(*key, *sig, fixture / "release.txt");
  EXPECT_TRUE(ok) << ok.error();

  std::string crlf_key;
  // Key a rewritten with CR LF endings must give the same untrusted comment, so the CR is dropped
  // and not kept in the text.
  for (const auto& line : lines_of(pub_a)) crlf_key += line + "\r\n";
  auto key_a = parse_public_key(crlf_key);
  ASSERT_TRUE(key_a) << key_a.error();
  EXPECT_EQ(key_a->untrusted_comment, parse_public_key(pub_a)->untrusted_comment);
  // The last line may end in CR without LF.
  EXPECT_TRUE(parse_signature(crlf_sig.substr(0, crlf_sig.size() - 1)));

  // With CR alone between lines there is no LF, so the text is one line full of CRs, and it is
  // refused for its carriage returns.
  std::string cr_only;
  for (const auto& line : lines_of(hashed)) cr_only += line + "\r";
  auto refused = parse_signature(cr_only);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("carriage return"), std::string::npos) << refused.error();
}

TEST_F(MinisignTest, LastNewlineIsOptional) {
  EXPECT_TRUE(parse_public_key(pub_a.substr(0, pub_a.size() - 1)));
  EXPECT_TRUE(parse_signature(hashed.substr(0, hashed.size() - 1)));
  // Dropping the final LF is accepted, but one more LF adds an empty line and is refused.
  EXPECT_FALSE(parse_signature(hashed + "\n"));
}

TEST_F(MinisignTest, Base64Wrappers) {
  // The wrappers take a whole file encoded in Base64. Key a and the legacy signature survive the
  // round trip and still verify against the data.
  auto key = public_key_from_base64(to_base64(pub_a));
  ASSERT_TRUE(key) << key.error();
  auto sig = signature_from_base64(to_base64(legacy));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(verify(*key, *sig, bytes_of(data)));

  struct Case {
    std::string input;
    const char* error;  // nullptr: decodes
  };
  // decode_base64_text needs standard-alphabet Base64 with padding and no line breaks, and the
  // decoded bytes must be valid UTF-8. Overlong forms, surrogates and cut-short sequences are
  // refused.
  const Case cases[] = {
      {to_base64("plain text"), nullptr},
      {to_base64("gr\xc3\xbc\xc3\x9f"), nullptr},
      {to_base64("\xff\xfe"), "not UTF-8"},
      {to_base64("\xc0\xaf"), "not UTF-8"},          // overlong "/"
      {to_base64("\xed\xa0\x80"), "not UTF-8"},      // surrogate
      {to_base64("ab\xe2\x82"), "not UTF-8"},        // cut short
      {"cGxhaW4gdGV4dA", "invalid Base64"},          // padding missing
      {"cGxhaW4g\ndGV4dA==", "invalid Base64"},      // line break
      {"cGxhaW4_dGV4dA==", "invalid Base64"},        // URL alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto text = decode_base64_text(c.input);
    if (!c.error) {
      EXPECT_TRUE(text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_NE(text.error().find(c.error), std::string::npos) << text.error();
    }
  }
  EXPECT_FALSE(public_key_from_base64("not base64!"));
  // A valid public key file, Base64-encoded, does not pass as a signature.
  EXPECT_FALSE(signature_from_base64(to_base64(pub_a)));
}

}  // namespace
