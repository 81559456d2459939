#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/arrow/array.h"
#include "core/arrow/footer.h"
#include "core/arrow/message.h"

namespace quarvel::arrow {

struct StoredBuffer {
  std::optional<LengthPrefix> prefix;
  Buffer data;
};

// An array as it stands in a message body. Making one is the costly part of writing, and any
// thread can do it.
struct StoredArray {
  FieldNode node;
  std::vector<StoredBuffer> buffers;
};

// `buffers` are the array's canonical ones. They are shared unless compression makes them shorter.
StoredArray store_array(const Array& array, std::span<const Buffer> buffers,
                        Compression compression, Compressor& compressor);

// Writes an IPC file front to back, straight from the arrays' own memory.
class FileWriter {
 public:
  // Writes the magic and the schema.
  FileWriter(support::File& file, Schema schema, Compression compression);

  void write_dictionary(std::int64_t id, const StoredArray& values);
  // One array for each field, all of one length.
  void write_batch(std::span<const StoredArray> columns);
  // Writes the end of the stream and the footer.
  void finish(Metadata footer_metadata);

 private:
  struct Body;

  Body lay_out(std::span<const StoredArray> arrays) const;
  IpcBlock write_message(std::string_view header, const Body& body);

  support::File& file_;
  Compression compression_;
  Footer footer_;
  std::uint64_t position_ = 0;
};

}  // namespace quarvel::arrow
