// Reading and verifying minisign public keys and signatures (Ed25519, with the
// BLAKE2b-512 prehashed form and the legacy form over the data itself).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace zelk::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  std::string untrusted_comment;  // text after "untrusted comment: "
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm {
  legacy,     // "Ed": Ed25519 over the data itself
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the data
};

struct Signature {
  std::string untrusted_comment;  // text after "untrusted comment: "
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Strict readers of the two file forms. Lines end in "\n" (a carriage return is
// refused), the last line's "\n" may be missing, nothing may follow it, and the
// Base64 lines must decode to exactly the sizes of the format.
Expected<PublicKey> parse_public_key(std::string_view file_text);
Expected<Signature> parse_signature(std::string_view file_text);

// Checks, in this order: algorithm, key id, signature over the data (or its
// digest), global signature over the signature bytes and the trusted comment.
Status<> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

// The same checks over a file's contents. A prehashed signature is checked
// while the file is read piece by piece; a legacy one needs the whole file in
// memory.
Status<> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

// Standard padded Base64 (RFC 4648) whose decoded bytes must be UTF-8 text.
Expected<std::string> decode_base64_text(std::string_view base64);

// The update settings carry both files as Base64 of their whole text.
Expected<PublicKey> public_key_from_base64(std::string_view base64);
Expected<Signature> signature_from_base64(std::string_view base64);

}  // namespace zelk::minisign
