#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/arrow/array.h"
#include "core/arrow/buffer_arena.h"
#include "core/arrow/message.h"

namespace quarvel::arrow {

// A decoded size is only a claim. Up to this many times the stored size, it is believed.
inline constexpr std::uint64_t CREDIBLE_EXPANSION = 16;

struct RecordBatch {
  IpcBlock block;
  RecordBatchHeader header;
};

// Decodes one field at a time from message bodies, reading no other field's bytes. For one thread.
class BodyReader {
 public:
  explicit BodyReader(const support::File& file) : file_(file) {}

  // Where the next arrays go, as long as there is room. With null, each buffer is on its own.
  void draw_from(BufferArena* arena) { arena_ = arena; }

  // A valid array of the length that the field's node gives; `place` names it in a refusal.
  Array read_array(const RecordBatch& batch, const Field& field, const FieldLayout& layout,
                   std::shared_ptr<const Array> dictionary = nullptr, const ArrayPlace& place = {});

 private:
  Buffer read_validity(const RecordBatch& batch, const Field& field, const FieldNode& node,
                       const BufferEntry& entry);
  Buffer read_buffer(const RecordBatch& batch, const BufferEntry& entry, std::uint64_t expected);
  Buffer read_plain(std::uint64_t position, std::uint64_t length);
  // The first `expected` of the `declared` bytes that the frame decodes to.
  Buffer read_frame(Compression codec, std::uint64_t position, std::uint64_t length,
                    std::uint64_t expected, std::uint64_t declared);
  Buffer decompress(std::uint64_t expected, std::uint64_t credible);
  void skip_padding(std::uint64_t length);
  void decompress_into(support::MutableBytes to);
  // Of `size` bytes if the arena has them, and else of no more than `credible`.
  FreshBuffer allocate(std::uint64_t size, std::uint64_t credible);

  const support::File& file_;
  BufferArena* arena_ = nullptr;
  Decompressor decompressor_;
  support::RawArray<std::byte> frame_;
};

// The room in an arena that read_array() will need, if the header's claim is credible for the bytes
// that are stored. It leaves any fault for read_array() to report.
std::optional<std::uint64_t> credible_array_size(const support::File& file,
                                                 const RecordBatch& batch, const Field& field,
                                                 const FieldLayout& layout);

}  // namespace quarvel::arrow
