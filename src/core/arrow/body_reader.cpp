/*
 * Reads one column of a record batch from a file into an Array. Each buffer is placed within the
 * batch's body, then read as it is or decompressed, and cut to the length that the field's layout
 * needs. For strings that length is known only from their last offset, so the offsets are read
 * before the text. Memory comes from the arena where there is one with room, and otherwise from
 * buffers whose first size depends on how much the file stores. The finished array goes through
 * validate() before it is returned.
 */
#include "core/arrow/body_reader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/support/checked.h"

namespace quarvel::arrow {
namespace {

constexpr std::uint64_t PREFIX_SIZE = sizeof(LengthPrefix);

// This much is allocated on a file's word; beyond it, memory grows with what is really there.
constexpr std::uint64_t credible_length(std::uint64_t stored_length) {
  return std::max<std::uint64_t>(support::HUGE_PAGE_BYTES, CREDIBLE_EXPANSION * stored_length);
}

std::uint64_t buffer_length(std::uint64_t items, std::size_t width) {
  if (const auto length = support::checked_mul(items, width)) return *length;
  throw Error("Arrow buffer length overflows");
}

// The offsets of strings have been read.
std::uint64_t expected_values_length(const Array& array) {
  if (array.type.id == TypeId::Boolean) return bitmap_size(array.length);
  if (!is_string(array.type.id)) return buffer_length(array.length, byte_width(array.type));
  const std::int64_t end = visit_offset(array.type, [&]<class Offset>(Offset) -> std::int64_t {
    // read_buffer() gives exactly the length + 1 offsets asked for, without padding, so the last
    // one is the end of the text.
    return array.offsets.as<Offset>().back();
  });
  if (end >= 0) return static_cast<std::uint64_t>(end);
  throw Error(array.type.id == TypeId::Utf8 ? "negative string offset"
                                            : "negative or oversized string offset");
}

LengthPrefix read_length_prefix(const support::File& file, std::uint64_t position,
                                std::uint64_t length) {
  if (length < PREFIX_SIZE) throw Error("compressed buffer is too short");
  std::array<std::byte, PREFIX_SIZE> bytes{};
  read_exactly(file, position, bytes);
  const auto prefix = support::load<LengthPrefix>(bytes.data());
  // What passes is either the marker STORED_RAW or a larger number, which callers take as the
  // decompressed length.
  if (prefix < STORED_RAW) throw Error("bad compressed length");
  return prefix;
}

// Other writers pad each buffer, and keep the whole buffers of an array that they write a slice
// of. Only the bytes that the layout needs are used.
bool fits_layout(std::uint64_t length, std::uint64_t expected) { return length >= expected; }

Error length_mismatch_error() { return Error("decompressed buffer length mismatch"); }

std::uint64_t buffer_position(const RecordBatch& batch, const BufferEntry& entry) {
  if (entry.offset + entry.length > batch.block.body_length) {
    throw Error("buffer extends past the record batch body");
  }
  return batch.block.body_start() + entry.offset;
}

std::uint64_t claimed_plain_length(const support::File& file, const RecordBatch& batch,
                                   const BufferEntry& entry) {
  const std::uint64_t position = buffer_position(batch, entry);
  // An empty entry has no prefix to read, even in a compressed batch.
  if (batch.header.compression == Compression::Uncompressed || entry.length == 0) {
    return entry.length;
  }
  const LengthPrefix prefix = read_length_prefix(file, position, entry.length);
  // An entry of PREFIX_SIZE + 100 bytes that is stored raw holds 100 bytes of data.
  return prefix == STORED_RAW ? entry.length - PREFIX_SIZE : static_cast<std::uint64_t>(prefix);
}

}  // namespace

std::optional<std::uint64_t> credible_array_size(const support::File& file,
                                                 const RecordBatch& batch, const Field& field,
                                                 const FieldLayout& layout) {
  const RecordBatchHeader& header = batch.header;
  if (layout.field_index >= header.nodes.size()) return std::nullopt;
  try {
    const BufferEntry& values = layout.buffers_in(header).back();
    buffer_position(batch, values);
    const std::uint64_t limit = credible_length(values.length);
    // Settles hopeless row counts before a prefix is read from the file.
    if (header.length > limit) return std::nullopt;
    const bool has_nulls = header.nodes[layout.field_index].null_count > 0;
    // read_validity() reads no bitmap for a column without nulls, so none is counted. A Boolean's
    // values are a bitmap too: 1000 rows with nulls need 2 * 125 bytes.
    const int bitmaps = int{has_nulls} + int{field.type.id == TypeId::Boolean};
    // For strings the first product is the offsets, one more than the rows, and the text is added
    // by its claimed length. The alignment leaves room for each buffer to be rounded up in the
    // arena.
    const std::uint64_t size =
        (header.length + 1) * byte_width(field.type) + bitmaps * bitmap_size(header.length) +
        (is_string(field.type.id) ? claimed_plain_length(file, batch, values) : 0) +
        layout.buffer_count * BufferArena::ALIGNMENT;
    return size <= limit ? std::optional(size) : std::nullopt;
  } catch (const Error&) {
    // A bad entry or prefix only means that no size is given. read_array() makes the same checks
    // and reports the fault.
    return std::nullopt;
  }
}

Array BodyReader::read_array(const RecordBatch& batch, const Field& field,
                             const FieldLayout& layout, std::shared_ptr<const Array> dictionary,
                             const ArrayPlace& place) {
  if (layout.field_index >= batch.header.nodes.size()) {
    throw Error("record batch header is missing a field node");
  }
  const FieldNode& node = batch.header.nodes[layout.field_index];
  const std::span<const BufferEntry> entries = layout.buffers_in(batch.header);

  // The members are set in this order, so the checks on the null count come before any other
  // buffer is read.
  Array array{.type = field.type,
              .length = node.length,
              .validity = read_validity(batch, field, node, entries.front()),
              .null_count = node.null_count,
              .dictionary = std::move(dictionary)};
  if (is_string(field.type.id)) {
    array.offsets =
        read_buffer(batch, entries[1], buffer_length(node.length + 1, byte_width(field.type)));
  }
  // Must follow the offsets, which expected_values_length() looks at. The values are the last
  // buffer of every layout.
  array.values = read_buffer(batch, entries.back(), expected_values_length(array));
  // Until here only lengths and the last offset have been looked at, not the other offsets, the
  // keys, the text or the bitmap's count.
  validate(array, "invalid array data", place);
  return array;
}

Buffer BodyReader::read_validity(const RecordBatch& batch, const Field& field,
                                 const FieldNode& node, const BufferEntry& entry) {
  if (node.null_count == 0) return {};
  if (node.null_count > node.length) throw Error("null count exceeds the field length");
  if (!field.nullable) throw Error("non-nullable field contains nulls");
  // There is at least one row by now, so the bitmap needs at least one byte.
  if (entry.length == 0) throw Error("null field has no validity buffer");
  return read_buffer(batch, entry, bitmap_size(node.length));
}

Buffer BodyReader::read_buffer(const RecordBatch& batch, const BufferEntry& entry,
                               std::uint64_t expected) {
  const std::uint64_t position = buffer_position(batch, entry);
  if (batch.header.compression == Compression::Uncompressed) {
    // Ten rows of 4 bytes need 40: an entry padded to 64 passes and its first 40 bytes are read,
    // while one of 39 is refused.
    if (!fits_layout(entry.length, expected)) {
      throw Error("buffer length does not match its field layout");
    }
    return read_plain(position, expected);
  }
  // Nothing stored for nothing needed is fine without a prefix. If bytes are needed, the empty
  // entry goes on and is refused as too short for its prefix.
  if (entry.length == 0 && expected == 0) return {};

  const LengthPrefix prefix = read_length_prefix(file_, position, entry.length);
  // Cannot wrap around, as read_length_prefix() has refused entries shorter than the prefix.
  const std::uint64_t data_length = entry.length - PREFIX_SIZE;
  if (prefix == STORED_RAW) {
    if (!fits_layout(data_length, expected)) throw Error("uncompressed buffer length mismatch");
    return read_plain(position + PREFIX_SIZE, expected);
  }
  const auto declared = static_cast<std::uint64_t>(prefix);
  if (!fits_layout(declared, expected)) {
    throw Error("declared decompressed buffer length mismatch");
  }
  return read_frame(batch.header.compression, position + PREFIX_SIZE, data_length, expected,
                    declared);
}

Buffer BodyReader::read_plain(std::uint64_t position, std::uint64_t length) {
  // Both arguments are the same, so the buffer has its full size at once. The callers have checked
  // that the entry claims this many bytes.
  FreshBuffer fresh = allocate(length, length);
  read_exactly(file_, position, fresh.bytes);
  return std::move(fresh.buffer);
}

Buffer BodyReader::read_frame(Compression codec, std::uint64_t position, std::uint64_t length,
                              std::uint64_t expected, std::uint64_t declared) {
  const support::MutableBytes frame = support::allocating(length, "a compressed Arrow buffer",
                                                          [&] { return frame_.scratch(length); });
  read_exactly(file_, position, frame);
  decompressor_.start(codec, frame);
  // The three reads below take up one stream where the last one stopped, so their order matters.
  // With 64 bytes declared and 40 expected, 40 are kept, 24 are discarded, and the attempt to read
  // one more must give nothing.
  Buffer plain = decompress(expected, credible_length(length));
  skip_padding(declared - expected);
  std::array<std::byte, 1> excess{};
  if (decompressor_.read(excess) != 0) throw length_mismatch_error();
  return plain;
}

Buffer BodyReader::decompress(std::uint64_t expected, std::uint64_t credible) {
  FreshBuffer plain = allocate(expected, credible);
  decompress_into(plain.bytes);
  // Runs only when allocate() gave less than `expected`. Each larger buffer is made after the last
  // was filled with real data: from a credible 2 MiB towards 20 MiB the sizes are 2, 8 and 20.
  while (plain.bytes.size() < expected) {
    FreshBuffer larger = allocate(expected, 4 * plain.bytes.size());
    support::copy_bytes(plain.bytes, larger.bytes.data());
    // Noted before the move, after which `plain` is the larger buffer and the old one is gone.
    // Decompression goes on right behind the copied bytes.
    const std::size_t done = plain.bytes.size();
    plain = std::move(larger);
    decompress_into(plain.bytes.subspan(done));
  }
  return std::move(plain.buffer);
}

// The frame must hold every byte that it declares, but what the layout does not need is not kept.
void BodyReader::skip_padding(std::uint64_t length) {
  if (length == 0) return;
  std::array<std::byte, 4096> discarded{};
  for (std::uint64_t left = length; left > 0;) {
    const std::size_t step = std::min<std::uint64_t>(left, discarded.size());
    decompress_into(std::span(discarded).first(step));
    left -= step;
  }
}

void BodyReader::decompress_into(support::MutableBytes to) {
  // Fewer bytes than asked for mean that the frame ended before its declared length.
  if (decompressor_.read(to) != to.size()) throw length_mismatch_error();
}

FreshBuffer BodyReader::allocate(std::uint64_t size, std::uint64_t credible) {
  // The arena gives the whole size or nothing, so `credible` limits only memory allocated here.
  if (auto taken = arena_ != nullptr ? arena_->take(size) : std::nullopt) return std::move(*taken);
  // May be less than `size`; decompress() is the caller that grows the buffer.
  const std::uint64_t length = std::min(size, credible);
  support::RawArray<std::byte> own = support::allocating(
      length, "an Arrow buffer", [&] { return support::RawArray<std::byte>(length); });
  // Taken before `own` is moved from; it points at the memory that the Buffer then owns.
  const support::MutableBytes bytes = own.span();
  return {bytes, Buffer::adopt(std::move(own))};
}

}  // namespace quarvel::arrow
