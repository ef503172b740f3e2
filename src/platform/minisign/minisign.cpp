/*
 * Reads minisign public key and signature files and checks data against them with libsodium. The
 * parsers split the text into a fixed number of lines, check each comment prefix, decode each
 * Base64 line to an exact byte count, and copy out the algorithm, key ID and key or signature
 * bytes. verify and verify_file first match the signature's key ID with the key's. They then check
 * the Ed25519 signature over the data (legacy) or over its BLAKE2b-512 digest (prehashed), and
 * finally the global signature over the signature and trusted comment. The Base64 helpers first
 * decode a whole file given as one UTF-8 Base64 string.
 */
#include "platform/minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zelk::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Two algorithm bytes, an eight-byte key ID, then the 32-byte key or the 64-byte signature. These
// match the offsets 2 and 10 used below.
constexpr size_t public_key_size = 2 + 8 + 32;
constexpr size_t signature_size = 2 + 8 + 64;
constexpr size_t global_signature_size = 64;
// Files are read, and data is hashed, in pieces of this size: large enough that
// the loop costs nothing measurable, small enough to stay in the caches.
constexpr size_t hash_chunk = size_t{1} << 20;

bool ensure_sodium() {
  // The sodium_init result is cached on first use in a static that C++ initialises once, even
  // under concurrent calls. sodium_init returns 1 when it has already started, which counts as
  // ready; a failure is never retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into exactly `count` lines. A final "\n" is optional; anything after
// the last expected line is refused. One carriage return at a line's end is
// dropped, as `minisign -V` does, since files published from Windows end their
// lines in CR LF; any other carriage return is refused so that one file has one
// reading only.
Expected<std::vector<std::string_view>> split_lines(std::string_view text, size_t count,
                                                    std::string_view what) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // A final newline ends the loop exactly at the text's end. So "a\nb\n" gives two lines,
  // "a\nb\n\n" gives three with an empty last one, and empty text gives none.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Only one carriage return is dropped: a line ending in two keeps one and is refused just
    // below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) {
      return fail(std::string(what) + ": carriage return inside a line");
    }
    lines.push_back(line);
    pos = end + 1;
  }
  if (lines.size() != count) {
    return fail(std::string(what) + ": expected " + std::to_string(count) + " lines, found " +
                std::to_string(lines.size()));
  }
  return lines;
}

Expected<std::string> comment_after(std::string_view line, std::string_view prefix,
                                    std::string_view what) {
  // Taking a prefix-length substring never reads past a shorter line; such a line simply compares
  // unequal.
  if (line.substr(0, prefix.size()) != prefix) {
    return fail(std::string(what) + ": line must begin with \"" + std::string(prefix) + "\"");
  }
  return std::string(line.substr(prefix.size()));
}

// Decodes a Base64 line that must hold exactly `size` bytes.
Expected<std::vector<uint8_t>> decode_exact(std::string_view line, size_t size,
                                            std::string_view what) {
  // sodium_base64_encoded_len counts the terminating NUL, hence the minus one. With padding, 42
  // key bytes need 56 characters, 74 signature bytes need 100, and 64 global bytes need 88.
  if (line.size() != sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL) - 1) {
    return fail(std::string(what) + ": wrong length of the Base64 line");
  }
  std::vector<uint8_t> out(size);
  size_t len = 0;
  // The decoded length is checked as well, so the line must hold exactly `size` bytes.
  if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != size) {
    return fail(std::string(what) + ": invalid Base64");
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // Fewer than `extra` bytes remain after the lead byte, e.g. a three-byte lead with only one
    // continuation byte left, so the sequence is cut short.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (e.g. C0 80 gives cp 0, below 0x80), values past U+10FFFF, and
    // surrogate code points.
    if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

Expected<PublicKey> parse_public_key(std::string_view file_text) {
  if (!ensure_sodium()) return fail(std::string("public key: libsodium could not start"));
  auto lines = split_lines(file_text, 2, "public key");
  if (!lines) return fail(lines.error());
  auto comment = comment_after((*lines)[0], untrusted_prefix, "public key");
  if (!comment) return fail(comment.error());
  auto bytes = decode_exact((*lines)[1], public_key_size, "public key");
  if (!bytes) return fail(bytes.error());
  // Keys are accepted only with the 'Ed' algorithm bytes; the 'ED' tag is read only on signatures.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail(std::string("public key: unsupported algorithm"));
  }
  PublicKey key;
  key.untrusted_comment = std::move(*comment);
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Expected<Signature> parse_signature(std::string_view file_text) {
  if (!ensure_sodium()) return fail(std::string("signature: libsodium could not start"));
  auto lines = split_lines(file_text, 4, "signature");
  if (!lines) return fail(lines.error());
  auto untrusted = comment_after((*lines)[0], untrusted_prefix, "signature");
  if (!untrusted) return fail(untrusted.error());
  auto sig_bytes = decode_exact((*lines)[1], signature_size, "signature");
  if (!sig_bytes) return fail(sig_bytes.error());
  auto trusted = comment_after((*lines)[2], trusted_prefix, "signature");
  if (!trusted) return fail(trusted.error());
  auto global = decode_exact((*lines)[3], global_signature_size, "global signature");
  if (!global) return fail(global.error());

  Signature sig;
  // The algorithm is read here but judged in verify(), which keeps the order of
  // the checks in one place.
  const uint8_t a0 = (*sig_bytes)[0], a1 = (*sig_bytes)[1];
  // 'Ed' marks a signature over the raw data and 'ED' one over the data's 64-byte digest. Any
  // other pair is refused when the file is parsed.
  if (a0 == 'E' && a1 == 'd') {
    sig.algorithm = Algorithm::legacy;
  } else if (a0 == 'E' && a1 == 'D') {
    sig.algorithm = Algorithm::prehashed;
  } else {
    return fail(std::string("signature: unsupported algorithm"));
  }
  sig.untrusted_comment = std::move(*untrusted);
  std::memcpy(sig.key_id.data(), sig_bytes->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), sig_bytes->data() + 10, sig.signature.size());
  sig.trusted_comment = std::move(*trusted);
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

namespace {

// Runs before any data or file is read, so a wrong algorithm or key fails without opening
// anything.
Status<> check_signer(const PublicKey& key, const Signature& sig) {
  if (!ensure_sodium()) return fail(std::string("signature check: libsodium could not start"));
  if (sig.algorithm != Algorithm::legacy && sig.algorithm != Algorithm::prehashed) {
    return fail(std::string("signature check: unsupported algorithm"));
  }
  // sodium_memcmp compares in constant time. A mismatched key ID is refused before any signature
  // is checked.
  if (sodium_memcmp(sig.key_id.data(), key.key_id.data(), key.key_id.size()) != 0) {
    return fail(std::string("signature check: the signature was made with another key"));
  }
  return Ok{};
}

// `message` is the data itself (legacy) or its 64-byte digest (prehashed).
Status<> check_signatures(const PublicKey& key, const Signature& sig,
                          std::span<const uint8_t> message) {
  // The data signature is checked before the comment signature, so altered data reports a data
  // mismatch even when the comment is also bad.
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail(std::string("signature check: the signature does not match the data"));
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment as stored
  // after its prefix, so editing the comment breaks this check.
  std::vector<uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail(std::string("signature check: the trusted comment is not signed by the key"));
  }
  return Ok{};
}

class Digest {
 public:
  static_assert(crypto_generichash_BYTES_MAX == 64);
  // No key and the maximum 64-byte output give the unkeyed BLAKE2b digest that prehashed
  // signatures are checked against.
  Digest() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
  void update(std::span<const uint8_t> data) {
    // Feeds large spans in pieces, e.g. 2.5 MiB goes in as 1, 1 and 0.5 MiB.
    for (size_t pos = 0; pos < data.size(); pos += hash_chunk) {
      crypto_generichash_update(&state_, data.data() + pos, std::min(hash_chunk, data.size() - pos));
    }
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> finish() {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state state_;
};

struct FileCloser {
  // unique_ptr calls the deleter only for a non-null pointer, so fclose never receives null.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Status<> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  if (auto ok = check_signer(key, sig); !ok) return ok;
  // Legacy signatures cover the whole data; prehashed ones cover its digest, so only those need
  // the hash computed first.
  if (sig.algorithm == Algorithm::legacy) return check_signatures(key, sig, data);
  Digest digest;
  digest.update(data);
  const auto sum = digest.finish();
  return check_signatures(key, sig, sum);
}

Status<> verify_file(const PublicKey& key, const Signature& sig,
                     const std::filesystem::path& file) {
  if (auto ok = check_signer(key, sig); !ok) return ok;
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) return fail("signature check: cannot open \"" + file.string() + "\"");
  auto read_error = [&] {
    return fail("signature check: cannot read \"" + file.string() + "\"");
  };
  // Legacy verification needs the whole file in memory as one span; prehashed files are streamed
  // through the digest instead.
  if (sig.algorithm == Algorithm::legacy) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return read_error();
    // Left uninitialised: zeroing first would touch every page twice.
    std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[size]);
    if (!whole) return fail("signature check: \"" + file.string() + "\" does not fit in memory");
    // Exactly the size that file_size reported must be read, followed by end of file.
    if (std::fread(whole.get(), 1, size, in.get()) != size || std::fgetc(in.get()) != EOF) {
      return read_error();  // also a file that changed size while read
    }
    return check_signatures(key, sig, {whole.get(), size});
  }
  std::vector<uint8_t> buffer(hash_chunk);
  Digest digest;
  // fread returns zero both at end of file and on error; ferror below tells the two apart.
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
    digest.update({buffer.data(), n});
  }
  if (std::ferror(in.get())) return read_error();
  const auto sum = digest.finish();
  return check_signatures(key, sig, sum);
}

Expected<std::string> decode_base64_text(std::string_view base64) {
  if (!ensure_sodium()) return fail(std::string("Base64: libsodium could not start"));
  // Allocates room for the most bytes this many characters can decode to, e.g. 9 bytes for 8
  // characters. The string is cut to the real length afterwards.
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(std::string("invalid Base64"));
  }
  out.resize(len);
  // The decoded file must be UTF-8 text before it reaches the line parser.
  if (!valid_utf8(out)) return fail(std::string("decoded Base64 is not UTF-8 text"));
  return out;
}

Expected<PublicKey> public_key_from_base64(std::string_view base64) {
  auto text = decode_base64_text(base64);
  // Only decode errors get the prefix here, because the messages from parse_public_key already
  // start with "public key:".
  if (!text) return fail("public key: " + text.error());
  return parse_public_key(*text);
}

Expected<Signature> signature_from_base64(std::string_view base64) {
  auto text = decode_base64_text(base64);
  if (!text) return fail("signature: " + text.error());
  return parse_signature(*text);
}

}  // namespace zelk::minisign
