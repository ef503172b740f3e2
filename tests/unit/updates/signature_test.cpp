// verify_update_signature with keys and signatures made by the minisign tool.
#include <gtest/gtest.h>

#include "test_support.h"
#include "updates/updater.h"

using namespace zelk::updates;
using namespace update_test;

namespace {

// Two key pairs and a set of signatures are made once per suite with the minisign tool, stored in
// base64 under a name. info() picks one by that name, and map::at throws for an unknown name.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = make_temp_dir();
    const std::string d = dir.string() + "/";
    ASSERT_TRUE(run("minisign -G -W -p " + d + "a.pub -s " + d + "a.key"));
    ASSERT_TRUE(run("minisign -G -W -p " + d + "b.pub -s " + d + "b.key"));
    data = "MZ release bytes";
    // 13 is odd, so over the first 256 steps every byte value appears once, zero included; the
    // data is binary, not text.
    for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 13);
    write_file(dir / "data", data);
    // -l makes a legacy signature. The text after -t becomes the trusted comment, with
    // tab-separated fields.
    auto sign = [&](const std::string& name, const std::string& key, const std::string& comment,
                    bool legacy = false) {
      ASSERT_TRUE(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + d + key + " -m " + d +
                      "data -x " + d + name + " -t '" + comment + "'"));
      signatures[name] = to_base64(read_file(dir / name));
    };
    sign("hashed", "a.key", "timestamp:1700000000\tfile:data\tversion:0.2.0");
    sign("legacy", "a.key", "timestamp:1700000000\tversion:0.2.0", true);
    sign("other-key", "b.key", "timestamp:1700000000\tversion:0.2.0");
    sign("older-version", "a.key", "timestamp:1700000000\tversion:0.1.9");
    sign("v-version", "a.key", "timestamp:1700000000\tfile:data\tversion:v0.2.0");
    sign("no-version", "a.key", "timestamp:1700000000\tfile:data");
    // The table accepts this one, so the later version:0.1.0 field does not cause a refusal.
    sign("version-not-first-field", "a.key", "file:data\tversion:0.2.0\tversion:0.1.0");
    pubkey = to_base64(read_file(dir / "a.pub"));

    // The same signature file with its trusted comment changed.
    std::string text = read_file(dir / "hashed");
    const std::string from = "version:0.2.0";
    text.replace(text.find(from), from.size(), "version:0.2.1");
    signatures["changed-comment"] = to_base64(text);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  static UpdateInfo info(const std::string& signature, bool require_version = false) {
    UpdateInfo i;
    i.version = "0.2.0";
    i.pubkey = pubkey;
    i.signature = signatures.at(signature);
    i.require_signed_version = require_version;
    return i;
  }
  // A view over the string's bytes; the string must outlive the call that uses it.
  static std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

  static inline fs::path dir;
  static inline std::string data, pubkey;
  static inline std::map<std::string, std::string> signatures;
};

TEST_F(SignatureTest, Table) {
  std::string changed = data;
  // Flipping the lowest bit of one byte must break both the hashed and the legacy signature.
  changed[100] ^= 1;
  struct Case {
    const char* signature;
    bool require_version;
    const std::string* content;
    bool accepted;
  };
  // A v-prefixed version is accepted. A signed version other than 0.2.0 is refused even when no
  // version is required. A missing version is refused only when require_version is set.
  const Case cases[] = {
      {"hashed", false, &data, true},
      {"legacy", false, &data, true},
      {"other-key", false, &data, false},
      {"hashed", false, &changed, false},
      {"legacy", false, &changed, false},
      {"changed-comment", false, &data, false},
      {"older-version", false, &data, false},
      {"v-version", false, &data, true},
      {"version-not-first-field", false, &data, true},
      {"no-version", false, &data, true},
      {"no-version", true, &data, false},
      {"hashed", true, &data, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + (c.require_version ? " (version required)" : "") +
                 (c.content == &changed ? " (changed byte)" : ""));
    auto result = verify_update_signature(bytes(*c.content), info(c.signature, c.require_version));
    EXPECT_EQ(result.has_value(), c.accepted) << (result ? "" : result.error());
  }
}

// An undecodable key, text that is not a signature, and binary bytes given as a signature are each
// refused with an error rather than accepted.
TEST_F(SignatureTest, UnreadableKeyOrSignature) {
  auto bad_key = info("hashed");
  bad_key.pubkey = "not base64!";
  EXPECT_FALSE(verify_update_signature(bytes(data), bad_key));
  auto bad_sig = info("hashed");
  bad_sig.signature = to_base64("untrusted comment: x\nnot a signature\n");
  EXPECT_FALSE(verify_update_signature(bytes(data), bad_sig));
  auto binary = info("hashed");
  binary.signature = to_base64("\xff\xfe\xfd");
  EXPECT_FALSE(verify_update_signature(bytes(data), binary));
}

}  // namespace
