#pragma once

#include <cstdint>
#include <memory>

#include "core/arrow/array.h"
#include "core/arrow/buffer_pool.h"
#include "core/arrow/message.h"

namespace quarvel::arrow {

struct RecordBatch {
  IpcBlock block;
  RecordBatchHeader header;
};

// Decodes one field at a time from message bodies, reading no other field's bytes. For one thread.
class BodyReader {
 public:
  explicit BodyReader(const File& file, BufferPool pool = BufferPool())
      : file_(file), pool_(std::move(pool)) {}

  // A valid array of the length that the field's node gives.
  Array read_array(const RecordBatch& batch, const Field& field, const FieldLayout& layout,
                   std::shared_ptr<const Array> dictionary = nullptr);

 private:
  Buffer read_validity(const RecordBatch& batch, const Field& field, const FieldNode& node,
                       const BufferEntry& entry);
  Buffer read_buffer(const RecordBatch& batch, const BufferEntry& entry, std::uint64_t expected);
  Buffer read_plain(std::uint64_t position, std::uint64_t length);
  Buffer read_frame(Compression codec, std::uint64_t position, std::uint64_t length,
                    std::uint64_t expected);
  Buffer decompress(std::uint64_t expected, std::uint64_t credible);
  void decompress_into(MutableBytes to);
  FreshBuffer allocate(std::uint64_t size);

  const File& file_;
  BufferPool pool_;
  Decompressor decompressor_;
  RawArray<std::byte> frame_;
};

// What a buffer claims to take of memory: as stored and, if the body is compressed, as decoded.
std::uint64_t claimed_buffer_cost(const File& file, const RecordBatch& batch,
                                  const BufferEntry& entry);

}  // namespace quarvel::arrow
