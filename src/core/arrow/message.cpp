/*
 * Reads the headers of record batch and dictionary messages, and encodes those and the schema
 * message. A read takes the block's metadata from the file, strips the prefix, verifies the
 * FlatBuffer and copies its numbers into plain structs, so that nothing returned points into the
 * buffer. Whether a header has the buffers that the schema calls for is not decided while
 * decoding; FieldLayout answers that later, field by field. The encoders build the inner tables
 * first and share one last step that wraps them in a Message.
 */
#include "core/arrow/message.h"

#include <cstring>

#include "core/arrow/wire_schema.h"

namespace quarvel::arrow {
namespace {

// The result lies in `bytes`, which are moved to align it.
const wire::Message& parse_message(support::MutableBytes bytes) {
  // The prefix is a length word, with or without a continuation marker before it. The length word
  // is not read, since the block already gives the size.
  constexpr std::size_t WORD = sizeof(std::uint32_t);
  if (bytes.size() < WORD) throw Error("record batch header is too short");
  // At least two words are needed for the marker form, or the subspan below would start beyond the
  // end.
  const bool has_marker =
      bytes.size() >= 2 * WORD && support::load<std::uint32_t>(bytes.data()) == CONTINUATION_MARKER;
  const support::Bytes table = bytes.subspan(has_marker ? 2 * WORD : WORD);
  // Without a marker the table starts at byte 4, while the verifier needs it at a multiple of 8,
  // so it moves to the front of the buffer. Source and target overlap, which memmove allows and
  // memcpy does not.
  std::memmove(bytes.data(), table.data(), table.size());
  return wire::verified_root<wire::Message>(bytes.first(table.size()), "message header");
}

Compression decode_compression(const wire::BodyCompression* table) {
  // An absent table is how an uncompressed body is stored, and encode_compression leaves it out in
  // the same way.
  if (table == nullptr) return Compression::Uncompressed;
  if (table->codec() == wire::Codec::Lz4Frame) return Compression::Lz4;
  if (table->codec() == wire::Codec::Zstd) return Compression::Zstd;
  throw Error("unsupported IPC body compression " +
              wire::unknown_code_text(static_cast<int>(table->codec())));
}

RecordBatchHeader decode_batch(const wire::RecordBatch& table) {
  // Absent lists of nodes or buffers come out empty, and their sizes are not compared with the
  // schema here. A header with too few buffers is refused when buffers_in is asked for them.
  RecordBatchHeader header{.compression = decode_compression(table.compression())};
  header.nodes = wire::convert_structs(table.nodes(), [](const wire::FieldNode& node) {
    return FieldNode{wire::not_negative(node.length(), "field length"),
                     wire::not_negative(node.null_count(), "field null count")};
  });
  header.buffers = wire::convert_structs(table.buffers(), [](const wire::Buffer& buffer) {
    return BufferEntry{wire::not_negative(buffer.offset(), "buffer offset"),
                       wire::not_negative(buffer.length(), "buffer length")};
  });
  header.length = wire::not_negative(table.length(), "batch length");
  return header;
}

// The counterpart of wire::not_negative. The number must be below 2^63; a greater one would be
// stored as negative and refused on reading.
constexpr std::int64_t as_stored(std::uint64_t number) { return static_cast<std::int64_t>(number); }

wire::Offset<wire::BodyCompression> encode_compression(wire::Builder& builder,
                                                       Compression compression) {
  // A null offset makes the generated code leave the field out of the table.
  if (compression == Compression::Uncompressed) return {};
  return wire::CreateBodyCompression(
      builder, compression == Compression::Lz4 ? wire::Codec::Lz4Frame : wire::Codec::Zstd);
}

wire::Offset<wire::RecordBatch> encode_batch(wire::Builder& builder,
                                             const RecordBatchHeader& header) {
  const auto nodes = wire::create_structs(builder, header.nodes, [](const FieldNode& node) {
    return wire::FieldNode(as_stored(node.length), as_stored(node.null_count));
  });
  const auto buffers = wire::create_structs(builder, header.buffers, [](const BufferEntry& entry) {
    return wire::Buffer(as_stored(entry.offset), as_stored(entry.length));
  });
  return wire::CreateRecordBatch(builder, as_stored(header.length), nodes, buffers,
                                 encode_compression(builder, header.compression));
}

template <class Header>
std::string finish_message(wire::Builder& builder, wire::Offset<Header> header,
                           std::uint64_t body_length) {
  // The code of the union comes from the type of `header`, so the code and the table it describes
  // cannot disagree.
  return wire::finish(builder, wire::CreateMessage(builder, wire::MetadataVersion::V5,
                                                   wire::MessageHeaderTraits<Header>::enum_value,
                                                   header.Union(), as_stored(body_length)));
}

}  // namespace

std::span<const BufferEntry> FieldLayout::buffers_in(const RecordBatchHeader& header) const {
  // subspan has no check of its own, and a range beyond the end would be undefined behaviour. The
  // result points into `header` and must not outlive it.
  if (!has_buffers_in(header)) throw Error("record batch header is missing buffers");
  return std::span(header.buffers).subspan(first_buffer, buffer_count);
}

// Buffers stand one field after another, so each field starts where the one before it ends. For
// Int64, Utf8 and Boolean the counts are 2, 3 and 2, and the first buffers 0, 2 and 5. A
// dictionary field takes 2, for its validity and its keys.
std::vector<FieldLayout> field_layouts(const Schema& schema) {
  std::vector<FieldLayout> layouts;
  layouts.reserve(schema.fields.size());
  std::size_t first_buffer = 0;
  for (const Field& field : schema.fields) {
    layouts.push_back({layouts.size(), first_buffer, 1 + data_buffer_count(field.type)});
    first_buffer += layouts.back().buffer_count;
  }
  return layouts;
}

RecordBatchHeader read_batch_header(const support::File& file, const IpcBlock& block) {
  // Kept in a variable because `batch` points into it until decode_batch has copied the numbers.
  auto bytes = read_metadata(file, block.offset, block.metadata_length, "record batch");
  const wire::RecordBatch* batch = parse_message(bytes.span()).header_as_RecordBatch();
  if (batch == nullptr) throw Error("block does not contain a record batch");
  return decode_batch(*batch);
}

std::optional<DictionaryBatchHeader> read_dictionary_header(
    const support::File& file, const IpcBlock& block,
    support::FunctionRef<bool(std::int64_t)> is_wanted) {
  auto bytes = read_metadata(file, block.offset, block.metadata_length, "dictionary batch");
  const wire::Message& message = parse_message(bytes.span());
  if (message.header_type() != wire::MessageHeader::DictionaryBatch) {
    throw Error("dictionary block does not contain a dictionary");
  }
  const wire::DictionaryBatch* batch = message.header_as_DictionaryBatch();
  // The type code and the table are separate fields of the message, so the code can announce a
  // dictionary that is not there.
  if (batch == nullptr) throw Error("bad dictionary batch");
  // An unwanted dictionary is left before its data is looked at, so an unsupported compression in
  // it does no harm to the reading of others.
  if (!is_wanted(batch->id())) return std::nullopt;
  if (batch->data() == nullptr) throw Error("dictionary batch has no data");
  return DictionaryBatchHeader{batch->id(), batch->is_delta(), decode_batch(*batch->data())};
}

std::string encode_schema_message(const Schema& schema) {
  wire::Builder builder;
  // A schema message has no body, hence the length 0.
  return finish_message(builder, encode_schema(builder, schema), 0);
}

std::string encode_batch_message(const RecordBatchHeader& header, std::uint64_t body_length) {
  wire::Builder builder;
  return finish_message(builder, encode_batch(builder, header), body_length);
}

std::string encode_dictionary_message(const DictionaryBatchHeader& header,
                                      std::uint64_t body_length) {
  wire::Builder builder;
  // The inner batch has to be complete before the table that refers to it is begun.
  const auto data = encode_batch(builder, header.data);
  return finish_message(
      builder, wire::CreateDictionaryBatch(builder, header.id, data, header.is_delta), body_length);
}

}  // namespace quarvel::arrow
