/*
 * Finds, checks and decodes the footer of an IPC file, and encodes one for writing. Reading goes
 * from the magic at both ends and the length word to the footer's bytes, then through the
 * FlatBuffers verifier and the string check, and only then into copies that no longer depend on
 * the buffer. The blocks are converted with the footer's start at hand, since none may reach past
 * it. Encoding builds the same tables from a Footer.
 */
#include "core/arrow/footer.h"

#include <fmt/core.h>

#include <array>
#include <string_view>

#include "core/arrow/wire_schema.h"
#include "core/support/checked.h"
#include "core/support/utf8.h"

namespace quarvel::arrow {
namespace {

// A block is stored as 8 bytes of offset, 4 of metadata length, 4 of padding and 8 of body length.
// The constant stands in a header that does not see the wire types, so it is tied to them here.
static_assert(sizeof(wire::Block) == ENCODED_BLOCK_SIZE);

constexpr std::uint64_t PADDED_MAGIC_SIZE = 8;
constexpr std::uint64_t TRAILER_SIZE = sizeof(std::uint32_t) + MAGIC.size();

struct Extent {
  std::uint64_t start;
  std::uint64_t length;
};

void expect_magic(support::Bytes bytes) {
  if (support::as_text(bytes) != MAGIC) throw MissingMagic();
}

Extent locate_footer(const support::File& file) {
  const std::uint64_t size = file.size();
  // The smallest size let through is 8 + 10 = 18 bytes, which also keeps the subtractions below
  // from wrapping around.
  if (size < PADDED_MAGIC_SIZE + TRAILER_SIZE) throw MissingMagic();
  std::array<std::byte, MAGIC.size()> start{};
  read_exactly(file, 0, start);
  expect_magic(start);
  std::array<std::byte, TRAILER_SIZE> trailer{};
  read_exactly(file, size - TRAILER_SIZE, trailer);
  expect_magic(support::Bytes(trailer).last(MAGIC.size()));

  const std::uint64_t length = support::load<std::uint32_t>(trailer.data());
  // In a file of 1000 bytes a length of 200 puts the footer's start at 1000 - 10 - 200 = 790. The
  // greatest length accepted is 982, which starts right after the padded magic at byte 8.
  if (length == 0 || length > size - PADDED_MAGIC_SIZE - TRAILER_SIZE) {
    throw Error("footer length is out of bounds");
  }
  return {size - TRAILER_SIZE - length, length};
}

// What the verifier leaves undone for the strings that will be copied out: they must be UTF-8, and
// a small footer that refers to one string again and again must not fill the memory. A refusal
// names the string, which is made only then.
class StringCheck {
 public:
  void check(const wire::Footer& footer) {
    check(footer.metadata(), "the file's metadata");
    // A missing schema is passed over here; read_arrow_footer refuses it after this check.
    if (footer.schema() == nullptr) return;
    check(footer.schema()->metadata(), "the schema's metadata");
    if (footer.schema()->fields() == nullptr) return;
    std::size_t position = 0;
    for (const wire::Field* field : *footer.schema()->fields()) check(*field, ++position);
  }

 private:
  static constexpr std::uint64_t MAX_APPARENT_SIZE = std::uint64_t{1} << 31;

  // Fields count from 1.
  void check(const wire::Field& field, std::size_t position) {
    // The name is checked before anything else of the field, because the messages for its metadata
    // and time zone quote it.
    check(field.name(), [&] { return fmt::format("the name of field {}", position); });
    const std::string_view name = field.name() == nullptr ? "" : field.name()->string_view();
    check(field.metadata(), fmt::format("the metadata of field `{}`", name));
    // Of the strings among a type's parameters, decoding copies out the time zone alone.
    if (const wire::Timestamp* timestamp = field.type_as_Timestamp()) {
      check(timestamp->time_zone(),
            [&] { return fmt::format("the time zone of field `{}`", name); });
    }
  }

  void check(const wire::KeyValues* pairs, std::string_view owner) {
    if (pairs == nullptr) return;
    std::size_t position = 0;
    for (const wire::KeyValue* pair : *pairs) {
      ++position;
      check(pair->key(), [&] { return fmt::format("key {} of {}", position, owner); });
      check(pair->value(), [&] {
        const std::string_view key = pair->key() == nullptr ? "" : pair->key()->string_view();
        return fmt::format("the value of `{}` in {}", key, owner);
      });
    }
  }

  template <class Place>
  void check(const flatbuffers::String* text, const Place& place) {
    if (text == nullptr) return;
    // A shared string counts again at each reference, and it counts before it is scanned, so the
    // limit bounds the time spent as well as the memory. A string of 1 MiB can be referred to 2048
    // times if nothing else counts; the next reference is refused.
    apparent_size_ += text->size();
    if (apparent_size_ > MAX_APPARENT_SIZE) throw Error("bad footer: apparent size is too large");
    if (!support::is_valid_utf8(text->string_view())) {
      throw Error(fmt::format("bad footer: {} is not valid UTF-8", place()));
    }
  }

  std::uint64_t apparent_size_ = 0;
};

IpcBlock check_ipc_block(const wire::Block& stored, std::uint64_t footer_start) {
  const IpcBlock block{wire::not_negative(stored.offset(), "block offset"),
                       wire::not_negative(stored.metadata_length(), "block metadata length"),
                       wire::not_negative(stored.body_length(), "block body length")};
  if (block.metadata_length > MAX_METADATA_LENGTH) {
    throw Error("IPC block metadata length exceeds the 64 MiB safety limit");
  }
  // The start of the body cannot overflow, being below 2^63 + 2^26, but adding a body length of up
  // to 2^63 - 1 can. With a footer at 790, a block at 8 with 200 bytes of metadata may have a body
  // of 582 bytes and no more.
  const auto end = support::checked_add(block.body_start(), block.body_length);
  if (!end) throw Error("IPC block extent overflows");
  if (block.offset < PADDED_MAGIC_SIZE || *end > footer_start) {
    throw Error("IPC block extends outside the file body");
  }
  return block;
}

wire::Block encode_block(const IpcBlock& block) {
  // The numbers must fit the signed types of the wire: a metadata length below 2^31, the others
  // below 2^63.
  return {static_cast<std::int64_t>(block.offset), static_cast<std::int32_t>(block.metadata_length),
          static_cast<std::int64_t>(block.body_length)};
}

}  // namespace

Footer read_arrow_footer(const support::File& file) {
  const Extent extent = locate_footer(file);
  // `table` points into these bytes, so they must live until everything has been decoded.
  const support::RawArray<std::byte> bytes =
      read_metadata(file, extent.start, extent.length, "footer");
  const auto& table = wire::verified_root<wire::Footer>(bytes.span(), "footer");
  StringCheck().check(table);
  if (table.schema() == nullptr) throw Error("footer has no schema");

  const auto check = [&](const wire::Block& block) { return check_ipc_block(block, extent.start); };
  Footer footer{decode_schema(*table.schema())};
  footer.batch_blocks = wire::convert_structs(table.record_batches(), check);
  footer.dictionary_blocks = wire::convert_structs(table.dictionaries(), check);
  footer.metadata = decode_metadata(table.metadata());
  return footer;
}

std::string encode_footer(const Footer& footer) {
  // FlatBuffers cannot nest the building of tables and vectors, so every part is finished before
  // CreateFooter refers to it.
  wire::Builder builder;
  const auto dictionaries = wire::create_structs(builder, footer.dictionary_blocks, encode_block);
  // The builder does not pad an empty list. Padding here makes a footer's size follow exactly from
  // that of the same footer without blocks.
  builder.Align(alignof(wire::Block));
  const auto batches = wire::create_structs(builder, footer.batch_blocks, encode_block);
  const auto schema = encode_schema(builder, footer.schema);
  const auto metadata = encode_metadata(builder, footer.metadata);
  return wire::finish(builder, wire::CreateFooter(builder, wire::MetadataVersion::V5, schema,
                                                  dictionaries, batches, metadata));
}

bool is_readable_footer(std::string_view encoded) {
  // The same verifier and limits as in read_arrow_footer, but without the string and block checks.
  // The text must start at a multiple of 8.
  return wire::is_well_formed<wire::Footer>(support::text_bytes(encoded));
}

}  // namespace quarvel::arrow
