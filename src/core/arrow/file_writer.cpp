/*
 * Writes an Arrow IPC file in one pass. store_array() first turns arrays into stored buffers,
 * compressed where that pays; lay_out() then lists their bytes and offsets without copying them,
 * and write_message() writes header and body and returns the block that the footer records. The
 * constructor must come first and finish() last, since the footer lists the blocks of all batches
 * and dictionaries written before it.
 */
#include "core/arrow/file_writer.h"

#include <array>
#include <string>
#include <utility>

namespace quarvel::arrow {
namespace {

// Written to the file just as it lies in memory, so the order and the width of the fields are part
// of the format.
struct MessagePrefix {
  std::uint32_t marker;
  std::uint32_t header_length;
};

constexpr MessagePrefix END_OF_STREAM{CONTINUATION_MARKER, 0};

// The result points at `value`, which must live until the bytes are written.
template <class T>
support::Bytes bytes_of(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

support::Bytes padding_after(std::uint64_t length) {
  static constexpr std::array<std::byte, IPC_ALIGNMENT> ZEROS{};
  // The outer remainder gives no padding, rather than a full unit, to a length that is already
  // aligned.
  return support::Bytes(ZEROS).first((IPC_ALIGNMENT - length % IPC_ALIGNMENT) % IPC_ALIGNMENT);
}

StoredBuffer store_buffer(const Buffer& plain, Compression compression, Compressor& compressor) {
  if (compression == Compression::Uncompressed || plain.empty()) return {std::nullopt, plain};
  const support::Bytes frame = compressor.compress(compression, plain.bytes());
  // The prefix takes 8 bytes. For 100 plain bytes a frame of 92 is kept, while one of 93 would
  // make the buffer longer, so the plain bytes are shared instead.
  if (sizeof(LengthPrefix) + frame.size() > plain.size()) return {STORED_RAW, plain};
  return {static_cast<LengthPrefix>(plain.size()),
          Buffer::adopt(support::allocating(frame.size(), "a compressed Arrow buffer", [&] {
            // The frame lies in the compressor's scratch memory, which the next buffer overwrites,
            // so it has to be copied.
            return std::vector<std::byte>(frame.begin(), frame.end());
          }))};
}

}  // namespace

StoredArray store_array(const Array& array, std::span<const Buffer> buffers,
                        Compression compression, Compressor& compressor) {
  StoredArray stored{{array.length, array.null_count}, {}};
  stored.buffers.reserve(buffers.size());
  for (const Buffer& buffer : buffers) {
    stored.buffers.push_back(store_buffer(buffer, compression, compressor));
  }
  return stored;
}

// Refers to the arrays that it was laid out from.
struct FileWriter::Body {
  void append(support::Bytes piece) {
    if (!piece.empty()) pieces.push_back(piece);
    length += piece.size();
  }

  void append(const StoredBuffer& buffer) {
    const std::uint64_t start = length;
    if (buffer.prefix) append(bytes_of(*buffer.prefix));
    append(buffer.data.bytes());
    // The entry counts the prefix but not the padding, which is added only afterwards so that the
    // next buffer starts aligned.
    header.buffers.push_back({start, length - start});
    append(padding_after(length));
  }

  RecordBatchHeader header;
  std::vector<support::Bytes> pieces;
  std::uint64_t length = 0;
};

FileWriter::FileWriter(support::File& file, Schema schema, Compression compression)
    : file_(file), compression_(compression), footer_{std::move(schema)} {
  file_.write_pieces(std::array{support::text_bytes(MAGIC), padding_after(MAGIC.size())});
  // The magic and its padding fill exactly one unit. From here on the position is counted by hand,
  // and the offsets in the footer rest on it.
  position_ = IPC_ALIGNMENT;
  write_message(encode_schema_message(footer_.schema), Body());
}

void FileWriter::write_dictionary(std::int64_t id, const StoredArray& values) {
  const Body body = lay_out({&values, 1});
  footer_.dictionary_blocks.push_back(write_message(
      encode_dictionary_message({.id = id, .is_delta = false, .data = body.header}, body.length),
      body));
}

void FileWriter::write_batch(std::span<const StoredArray> columns) {
  const Body body = lay_out(columns);
  footer_.batch_blocks.push_back(
      write_message(encode_batch_message(body.header, body.length), body));
}

void FileWriter::finish(Metadata footer_metadata) {
  footer_.metadata = std::move(footer_metadata);
  const std::string footer = encode_footer(footer_);
  const auto length = static_cast<std::uint32_t>(footer.size());
  file_.write_pieces(std::array{bytes_of(END_OF_STREAM), support::text_bytes(footer),
                                bytes_of(length), support::text_bytes(MAGIC)});
}

FileWriter::Body FileWriter::lay_out(std::span<const StoredArray> arrays) const {
  Body body;
  body.header.compression = compression_;
  for (const StoredArray& array : arrays) {
    // Each array overwrites the length of the batch, which is right only because all of them have
    // the same one.
    body.header.length = array.node.length;
    body.header.nodes.push_back(array.node);
    for (const StoredBuffer& buffer : array.buffers) body.append(buffer);
  }
  return body;
}

IpcBlock FileWriter::write_message(std::string_view header, const Body& body) {
  const support::Bytes padding = padding_after(sizeof(MessagePrefix) + header.size());
  const MessagePrefix prefix{CONTINUATION_MARKER,
                             static_cast<std::uint32_t>(header.size() + padding.size())};
  file_.write_pieces(std::array{bytes_of(prefix), support::text_bytes(header), padding});
  file_.write_pieces(body.pieces);
  // The block's header length takes in the prefix and the padding, whereas the prefix's own count
  // leaves out the prefix itself.
  const IpcBlock block{position_, sizeof prefix + prefix.header_length, body.length};
  position_ = block.body_start() + block.body_length;
  return block;
}

}  // namespace quarvel::arrow
