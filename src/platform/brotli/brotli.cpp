/*
 * Decompresses a whole in-memory Brotli buffer by feeding it to the streaming decoder in 4096-byte
 * slices and appending each batch of output as it comes. The result is accepted only when the
 * decoder reports success exactly as the last input byte is used; otherwise the result is none.
 */
#include "platform/brotli/brotli.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace zelk::brotli {
namespace {

constexpr size_t buffer_size = 4096;

struct DecoderDelete {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDelete> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<uint8_t> out;
  out.reserve(stored.size());
  std::array<uint8_t, buffer_size> in_buf;
  std::array<uint8_t, buffer_size> out_buf;
  size_t consumed = 0;  // bytes of `stored` copied into in_buf so far
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf.data();

  while (true) {
    // Refill only once the decoder has used up the previous slice; a 10000-byte input goes in as
    // slices of 4096, 4096 and 1808.
    if (avail_in == 0 && consumed < stored.size()) {
      const size_t n = std::min(buffer_size, stored.size() - consumed);
      std::copy_n(stored.data() + consumed, n, in_buf.data());
      consumed += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    size_t avail_out = out_buf.size();
    uint8_t* next_out = out_buf.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is kept before the result is checked, because NEEDS_MORE_OUTPUT means out_buf filled
    // up and the loop must run again with a fresh buffer.
    out.insert(out.end(), out_buf.data(), next_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means stray bytes follow the stream, so the whole buffer is
        // rejected.
        if (avail_in != 0 || consumed != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace zelk::brotli
