// Brotli (RFC 7932) decompression of a whole buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelk::brotli {

// The decompressed bytes, or none when `stored` is not one complete Brotli
// stream (corrupt, truncated, or followed by stray bytes).
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> stored);

}  // namespace zelk::brotli
