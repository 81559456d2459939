// The two codecs of message bodies. Each object serves one thread and keeps its library's context
// from one frame to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/support/bytes.h"
#include "core/support/memory.h"

struct LZ4F_dctx_s;
struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace quarvel::arrow {

enum class Compression : std::uint8_t { Uncompressed, Lz4, Zstd };

// In a compressed body, a buffer that is not empty starts with its plain length or with STORED_RAW.
using LengthPrefix = std::int64_t;
inline constexpr LengthPrefix STORED_RAW = -1;

struct FreeCodecContext {
  void operator()(LZ4F_dctx_s* context) const;
  void operator()(ZSTD_CCtx_s* context) const;
  void operator()(ZSTD_DCtx_s* context) const;
};

class Compressor {
 public:
  // One frame of Lz4 or Zstd, valid until the next call.
  support::Bytes compress(Compression codec, support::Bytes plain);

 private:
  support::Bytes compress_lz4(support::Bytes plain);
  support::Bytes compress_zstd(support::Bytes plain);

  std::unique_ptr<ZSTD_CCtx_s, FreeCodecContext> zstd_;
  support::RawArray<std::byte> frame_;
};

class Decompressor {
 public:
  // Begins a frame of Lz4 or Zstd, which must outlive the reads.
  void start(Compression codec, support::Bytes frame);
  // Fills `to` and returns the count, which is short only at the end of the frame. Throws Error for
  // a frame that is damaged or cut off, and support::OutOfMemory where the codec found no memory.
  std::size_t read(support::MutableBytes to);

 private:
  struct Progress {
    std::size_t consumed;
    std::size_t produced;
    bool finished;
  };

  Progress step_lz4(support::MutableBytes to);
  Progress step_zstd(support::MutableBytes to);

  std::unique_ptr<LZ4F_dctx_s, FreeCodecContext> lz4_;
  std::unique_ptr<ZSTD_DCtx_s, FreeCodecContext> zstd_;
  Compression codec_ = Compression::Uncompressed;
  support::Bytes input_;
  bool finished_ = true;
};

}  // namespace quarvel::arrow
