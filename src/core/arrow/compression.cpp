/*
 * Compresses whole buffers into LZ4 or zstd frames and decodes such frames piece by piece.
 * Compressor writes each frame into one scratch area that its next call reuses. Decompressor needs
 * start() first, which sets the codec and the input; each read() then continues where the last one
 * stopped. Errors from either library go through fail(), which keeps a lack of memory apart from a
 * damaged frame.
 */
#include "core/arrow/compression.h"

#include <fmt/core.h>
#include <lz4frame.h>
#include <zstd.h>

#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "core/arrow/error.h"

namespace quarvel::arrow {
namespace {

constexpr int ZSTD_LEVEL = 3;
// In characters, with the closing zero included.
constexpr std::size_t MAX_STATE_WORDS = 64;
// How LZ4 names its own failure to allocate, which its stable interface gives only as a name.
constexpr std::string_view LZ4_ALLOCATION_FAILED = "ERROR_allocation_failed";

// The status can be ignored: on failure the context stays null, which obtain() turns into
// OutOfMemory.
LZ4F_dctx* create_lz4_decoder() {
  LZ4F_dctx* context = nullptr;
  LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
  return context;
}

// Neither library says how much memory a context takes.
template <class Context>
Context* obtain(std::unique_ptr<Context, FreeCodecContext>& context, Context* (*create)(),
                std::string_view what) {
  // Created at the first use of its codec and kept from then on, so an object that meets only one
  // codec never pays for the other.
  if (!context) context.reset(create());
  if (!context) throw support::OutOfMemory(what);
  return context.get();
}

bool is_allocation_failure(Compression codec, std::size_t status) {
  if (codec == Compression::Lz4) return LZ4F_getErrorName(status) == LZ4_ALLOCATION_FAILED;
  return ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation;
}

std::string_view codec_name(Compression codec) {
  return codec == Compression::Lz4 ? "LZ4" : "zstd";
}

// A failure of the codec: a damaged frame, unless the codec ran out of memory.
[[noreturn]] void fail(Compression codec, std::string_view doing, std::size_t status,
                       const char* reason) {
  if (is_allocation_failure(codec, status)) {
    // Put together off the heap, which the codec has just found empty.
    std::array<char, MAX_STATE_WORDS> what{};
    const std::string_view name = codec_name(codec);
    const int size =
        std::snprintf(what.data(), what.size(), "%.*s %.*s state", static_cast<int>(name.size()),
                      name.data(), static_cast<int>(doing.size()), doing.data());
    // snprintf returns the length that the text would have had without a limit, or a negative
    // number on failure, so it is clamped to 0 through 63. "LZ4 decompression state" gives 23.
    throw support::OutOfMemory(
        {what.data(), std::min<std::size_t>(std::max(size, 0), what.size() - 1)});
  }
  throw Error(fmt::format("{} {} failed: {}", codec_name(codec), doing, reason));
}

support::MutableBytes frame_room(support::RawArray<std::byte>& frame, std::size_t bytes) {
  return support::allocating(bytes, "a compressed Arrow buffer",
                             [&] { return frame.scratch(bytes); });
}

}  // namespace

void FreeCodecContext::operator()(LZ4F_dctx* context) const {
  LZ4F_freeDecompressionContext(context);
}
void FreeCodecContext::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
void FreeCodecContext::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

// Whatever is not Lz4 goes to zstd, even Uncompressed, so the caller has to deal with that case
// first, as store_buffer() does.
support::Bytes Compressor::compress(Compression codec, support::Bytes plain) {
  return codec == Compression::Lz4 ? compress_lz4(plain) : compress_zstd(plain);
}

// At the default level the library keeps its whole state on the stack.
support::Bytes Compressor::compress_lz4(support::Bytes plain) {
  LZ4F_preferences_t preferences{};
  // The same preferences must go to the bound and to the compression, because the bound depends on
  // them and the library refuses a smaller room.
  preferences.frameInfo.blockMode = LZ4F_blockIndependent;
  const support::MutableBytes room =
      frame_room(frame_, LZ4F_compressFrameBound(plain.size(), &preferences));
  const std::size_t size =
      LZ4F_compressFrame(room.data(), room.size(), plain.data(), plain.size(), &preferences);
  if (LZ4F_isError(size) != 0) {
    fail(Compression::Lz4, "compression", size, LZ4F_getErrorName(size));
  }
  return room.first(size);
}

support::Bytes Compressor::compress_zstd(support::Bytes plain) {
  const support::MutableBytes room = frame_room(frame_, ZSTD_compressBound(plain.size()));
  const std::size_t size =
      ZSTD_compressCCtx(obtain(zstd_, ZSTD_createCCtx, "a zstd encoder"), room.data(), room.size(),
                        plain.data(), plain.size(), ZSTD_LEVEL);
  if (ZSTD_isError(size) != 0) {
    fail(Compression::Zstd, "compression", size, ZSTD_getErrorName(size));
  }
  return room.first(size);
}

void Decompressor::start(Compression codec, support::Bytes frame) {
  if (codec == Compression::Lz4) {
    LZ4F_resetDecompressionContext(obtain(lz4_, create_lz4_decoder, "an LZ4 decoder"));
  } else {
    // The last frame may have been left half read. A session reset drops what remains of it but
    // keeps the context and its parameters.
    ZSTD_DCtx_reset(obtain(zstd_, ZSTD_createDCtx, "a zstd decoder"), ZSTD_reset_session_only);
  }
  codec_ = codec;
  input_ = frame;
  finished_ = false;
}

// One step may yield less than was asked for, so the loop offers the codec the rest: if 100 bytes
// are wanted and the first step gives 64, the next has room for 36. Input after the end of the
// frame is left unread.
std::size_t Decompressor::read(support::MutableBytes to) {
  std::size_t done = 0;
  while (!finished_ && done < to.size()) {
    const support::MutableBytes rest = to.subspan(done);
    const Progress step = codec_ == Compression::Lz4 ? step_lz4(rest) : step_zstd(rest);
    // Neither library complains of a frame that stops early: it just waits for more.
    if (!step.finished && step.consumed == 0 && step.produced == 0) {
      throw Error(fmt::format("{} decompression failed: incomplete frame", codec_name(codec_)));
    }
    input_ = input_.subspan(step.consumed);
    done += step.produced;
    finished_ = step.finished;
  }
  return done;
}

Decompressor::Progress Decompressor::step_lz4(support::MutableBytes to) {
  // Both counts go in as the bytes available and come back as the bytes used.
  std::size_t consumed = input_.size();
  std::size_t produced = to.size();
  const std::size_t status =
      LZ4F_decompress(lz4_.get(), to.data(), &produced, input_.data(), &consumed, nullptr);
  if (LZ4F_isError(status) != 0) {
    fail(Compression::Lz4, "decompression", status, LZ4F_getErrorName(status));
  }
  // A status of 0 means that the frame is complete; another value is only a hint of how much input
  // should come next.
  return {consumed, produced, status == 0};
}

Decompressor::Progress Decompressor::step_zstd(support::MutableBytes to) {
  ZSTD_inBuffer input{input_.data(), input_.size(), 0};
  ZSTD_outBuffer output{to.data(), to.size(), 0};
  const std::size_t status = ZSTD_decompressStream(zstd_.get(), &output, &input);
  if (ZSTD_isError(status) != 0) {
    fail(Compression::Zstd, "decompression", status, ZSTD_getErrorName(status));
  }
  // Here 0 means that the frame is fully decoded and also fully flushed. If `to` fills up first,
  // the status is not 0 and the next step carries on with what the context still holds.
  return {input.pos, output.pos, status == 0};
}

}  // namespace quarvel::arrow
