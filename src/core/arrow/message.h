// The headers of IPC messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/arrow/compression.h"
#include "core/arrow/framing.h"
#include "core/arrow/type.h"
#include "core/support/function_ref.h"

namespace quarvel::arrow {

// What is read of the numbers here is below 2^63, so that the sum of two cannot overflow.
struct FieldNode {
  std::uint64_t length;
  std::uint64_t null_count;
};

struct BufferEntry {
  std::uint64_t offset;  // from the start of the body
  std::uint64_t length;
};

struct RecordBatchHeader {
  std::uint64_t length = 0;
  std::vector<FieldNode> nodes = {};
  std::vector<BufferEntry> buffers = {};
  Compression compression = Compression::Uncompressed;
};

struct DictionaryBatchHeader {
  std::int64_t id;
  bool is_delta;
  RecordBatchHeader data;
};

// Where one field's node and buffers stand in every header. Its first buffer is the validity.
struct FieldLayout {
  std::size_t field_index;
  std::size_t first_buffer;
  std::size_t buffer_count;

  bool has_buffers_in(const RecordBatchHeader& header) const {
    return first_buffer + buffer_count <= header.buffers.size();
  }
  // Throws Error when the header lacks them.
  std::span<const BufferEntry> buffers_in(const RecordBatchHeader& header) const;
};

std::vector<FieldLayout> field_layouts(const Schema& schema);

inline void check_field_length(std::uint64_t length, const RecordBatchHeader& header) {
  if (length != header.length) throw Error("field length does not match the batch length");
}

RecordBatchHeader read_batch_header(const support::File& file, const IpcBlock& block);
// Nothing for a dictionary whose id is not wanted.
std::optional<DictionaryBatchHeader> read_dictionary_header(
    const support::File& file, const IpcBlock& block,
    support::FunctionRef<bool(std::int64_t)> is_wanted);

// Each gives the FlatBuffer alone, without prefix or padding.
std::string encode_schema_message(const Schema& schema);
std::string encode_batch_message(const RecordBatchHeader& header, std::uint64_t body_length);
std::string encode_dictionary_message(const DictionaryBatchHeader& header,
                                      std::uint64_t body_length);

}  // namespace quarvel::arrow
