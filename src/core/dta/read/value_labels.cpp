/*
 * Walks the value-label section table by table and returns the tables whose names the caller
 * wants. Tagged files are walked by their markers and checked against the section map. Untagged
 * files first need the start of the trailing zeros, then a guess at the layout by probing, and
 * only then are their tables read. Tagged and later untagged tables share one reading path, which
 * validates a table even when it is not wanted; the oldest layout has its own path and skips
 * unwanted tables. The cursor is shared by the probes and the walk, so each seeks to where it
 * starts.
 */
#include "core/dta/read/value_labels.h"

#include <algorithm>
#include <utility>

#include "core/dta/read/input.h"
#include "core/dta/read/value_label_payload.h"
#include "core/support/memory.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::string_view TABLE_OPENING = "<lbl>";
constexpr std::string_view TABLE_CLOSING = "</lbl>";
// The two name widths that are tried for untagged files. Tables of the oldest layout use the short
// one as well.
constexpr std::size_t SHORT_NAME_WIDTH = 9;
constexpr std::size_t LONG_NAME_WIDTH = 33;
// The entry count and the text length, with which a payload starts.
constexpr std::size_t COUNTS_BYTES = 8;

// Two entries with 10 bytes of text make 8 + 16 + 10 = 34. The arithmetic is in 64 bits, so counts
// from 32-bit fields cannot overflow it.
constexpr std::uint64_t payload_length(std::uint64_t entries, std::uint64_t text_length) {
  return COUNTS_BYTES + entries * ValueLabelPayload::ENTRY_BYTES + text_length;
}

// The sign is tested before the conversion, which would turn -1 into a huge size. The offset
// serves only the message.
std::size_t non_negative(std::int32_t value, std::string_view what, std::uint64_t offset) {
  if (value >= 0) return static_cast<std::size_t>(value);
  throw DtaReadError("negative {} value {} in value-label table at byte offset {}", what, value,
                     offset);
}

DtaReadError payload_mismatch(std::uint64_t table, std::uint64_t declared, std::uint64_t expected) {
  return DtaReadError("value-label table at byte offset {} declares {} payload bytes, expected {}",
                      table, declared, expected);
}

// The oldest layout has 16-bit values, which never reach the missing values, then 8-byte texts.
constexpr std::size_t OLDEST_TEXT_WIDTH = 8;
constexpr std::size_t OLDEST_ENTRY_BYTES = sizeof(std::int16_t) + OLDEST_TEXT_WIDTH;

ValueLabelTable read_oldest_entries(FileCursor& in, std::string name, std::size_t count,
                                    TextEncoding encoding) {
  std::vector<ValueLabelEntry> entries =
      support::allocate_vector<ValueLabelEntry>(count, "value-label entries");
  // Only the value is set; `missing` keeps its default, NOT_MISSING.
  for (ValueLabelEntry& entry : entries) {
    entry.value = in.read_number<std::int16_t>("reading legacy value-label value");
  }
  auto texts = std::make_unique<std::string>();
  for (std::size_t entry = 0; entry < count; ++entry) {
    const std::string_view field = in.read(OLDEST_TEXT_WIDTH, "reading legacy value-label text");
    // The NUL added after each field is what separates the texts below, so append_field must not
    // leave one inside a text: each later entry would then get the wrong text.
    append_field(*texts, encoding, field);
    *texts += '\0';
  }
  // Views are made once the string is complete, because growing it could move its buffer. From
  // "low", NUL, "high", NUL, the first entry takes 3 bytes and 4 are removed, which leaves `rest`
  // at "high".
  std::string_view rest = *texts;
  for (ValueLabelEntry& entry : entries) {
    entry.text = support::until_nul(rest);
    rest.remove_prefix(entry.text.size() + 1);
  }
  return {std::move(name), std::move(entries), std::move(texts)};
}

class SectionWalk {
 public:
  SectionWalk(const DtaReader& reader, support::FunctionRef<bool(std::string_view)> wanted,
              const support::InterruptPoll& poll)
      : metadata_(reader.metadata),
        in_(reader.file, metadata_.byte_order, poll),
        wanted_(wanted),
        start_(metadata_.sections[Section::ValueLabels]),
        end_(metadata_.sections[Section::Close]) {}

  // Callable only on an expiring object, since it moves the tables out and leaves the walk used
  // up.
  std::vector<ValueLabelTable> run() && {
    is_tagged(metadata_.release) ? walk_tagged() : walk_untagged();
    return std::move(tables_);
  }

 private:
  void walk_tagged() {
    in_.seek(start_);
    in_.expect_tag(opening_tag(Section::ValueLabels));
    while (in_.position() < end_) {
      const std::uint64_t table = in_.position();
      // The section's closing tag also fails this comparison. The cursor then goes back and
      // expects that tag, so anything that is neither marker is reported as an error.
      if (in_.read(TABLE_OPENING.size(), "reading value-label table marker") != TABLE_OPENING) {
        in_.seek(table);
        in_.expect_tag(closing_tag(Section::ValueLabels));
        break;
      }
      read_table(table, field_widths(metadata_.release).name);
      in_.expect_tag(TABLE_CLOSING);
    }
    // The map's offsets are compared with where the tags really ended, first for the file's
    // closing tag and then for the end of the file.
    require_position(Section::Close);
    in_.expect_tag(FILE_CLOSING_TAG);
    require_position(Section::EndOfFile);
  }

  void require_position(Section section) const {
    const std::uint64_t offset = metadata_.sections[section];
    if (in_.position() == offset) return;
    throw DtaReadError::section_mismatch(section_name(section), offset, in_.position());
  }

  void walk_untagged() {
    // Must come first, since the probes in choose_name_width stop at padding_.
    padding_ = find_padding();
    const std::optional<std::size_t> name_width = choose_name_width();
    // The probes have moved the cursor, so the walk seeks back to the start.
    for (in_.seek(start_); in_.position() < padding_;) {
      name_width ? read_table(in_.position(), *name_width) : read_oldest_table();
    }
  }

  // Where the zero bytes start with which the file ends.
  std::uint64_t find_padding() {
    // The search goes backwards in steps of 64 KiB, so it usually touches little of a long
    // section. For 100 KiB it looks at the last 64 KiB, then at the first 36. If everything is
    // zero the result is start_ and no table is read.
    constexpr std::uint64_t STEP = 64 << 10;
    for (std::uint64_t end = end_; end > start_;) {
      const std::uint64_t begin = end - std::min(STEP, end - start_);
      const auto bytes = in_.read_at(begin, end - begin, "reading value-label trailing bytes");
      const std::size_t last = bytes.find_last_not_of('\0');
      // The NULs that end the last table count as padding here, so this point may lie inside that
      // table. It therefore only tells where no further table starts; the end of a table is
      // compared with end_ instead.
      if (last != std::string_view::npos) return begin + last + 1;
      end = begin;
    }
    return start_;
  }

  // Nothing for the oldest layout. Files of the first two releases do not say which they have.
  std::optional<std::size_t> choose_name_width() {
    if (metadata_.release == 105 && !tables_fit(LONG_NAME_WIDTH)) return std::nullopt;
    // Release 108 gets the long width only when that fits and the short one does not. If neither
    // fits, the short one is used and the reading itself reports what is wrong.
    if (metadata_.release == 108 &&
        (tables_fit(SHORT_NAME_WIDTH) || !tables_fit(LONG_NAME_WIDTH))) {
      return SHORT_NAME_WIDTH;
    }
    return LONG_NAME_WIDTH;
  }

  // Whether the section reads as tables with names of this width.
  bool tables_fit(std::size_t name_width) {
    constexpr std::string_view CONTEXT = "probing legacy value-label section";
    // The bytes before the counts: the length, the name and the padding. A width of 33 with 3
    // bytes of padding makes 40.
    const std::size_t header = sizeof(std::int32_t) + name_width + VALUE_LABEL_PADDING;
    for (std::uint64_t table = start_; table < padding_;) {
      // Room is checked before reading, so that a layout that does not fit gives false and not an
      // error from the cursor. The subtraction cannot wrap, as `table` never passes end_ here.
      if (end_ - table < header + COUNTS_BYTES) return false;
      in_.seek(table);
      const auto length = in_.read_number<std::int32_t>(CONTEXT);
      in_.seek(table + header);
      const auto entries = in_.read_number<std::uint32_t>(CONTEXT);
      const std::uint64_t expected =
          payload_length(entries, in_.read_number<std::uint32_t>(CONTEXT));
      table += header + expected;
      // This is what tells the widths apart: with another width, the counts come from other bytes
      // and seldom add up to the declared length. A negative length equals no expected one.
      if (entries > MAX_VALUE_LABEL_ENTRIES || std::cmp_not_equal(length, expected)) return false;
      if (table > end_) return false;
    }
    return true;
  }

  // The cursor is at the table's length field.
  void read_table(std::uint64_t table, std::size_t name_width) {
    // `table` is for messages and may differ from this: in a tagged file it is the offset of the
    // marker before the length.
    const std::uint64_t length_offset = in_.position();
    const std::size_t length =
        non_negative(in_.read_number<std::int32_t>("reading value-label table length"),
                     "table length", length_offset);
    std::string name = read_name(name_width);
    in_.read(VALUE_LABEL_PADDING, "reading value-label reserved bytes");
    // Ensures that the length is at least COUNTS_BYTES, without which the subtraction below would
    // wrap, and that the payload holds all its entries.
    const std::size_t entries = read_counts(table, length, name);
    const std::uint64_t offset = in_.position();
    const ValueLabelPayload payload(in_.read(length - COUNTS_BYTES, "reading value-label text"),
                                    entries, offset, metadata_);
    // Asked only after the payload has been checked, so a damaged table is an error even if nobody
    // wants it.
    if (!wanted_(name)) return;
    support::allocating(length, "value-label entries",
                        [&] { tables_.push_back(payload.decode(std::move(name))); });
  }

  std::string read_name(std::size_t width) {
    const std::uint64_t offset = in_.position();
    const std::string_view field = in_.read(width, "reading value-label table name");
    // A tagged file must end the name with a NUL inside its field. In an untagged file a name may
    // fill the whole field.
    if (is_tagged(metadata_.release) && !support::contains_nul(field)) {
      throw DtaReadError::unterminated("value-label table name", offset);
    }
    return decode_field(metadata_.encoding, field);
  }

  // Checks the counts against the payload's length and the limit, and that against the section.
  // Returns the number of entries.
  std::size_t read_counts(std::uint64_t table, std::size_t length, std::string_view name) {
    constexpr std::string_view CONTEXT = "reading value-label payload header";
    // Tested before the counts are read, because a shorter payload could not hold them.
    if (length < COUNTS_BYTES) throw payload_mismatch(table, length, COUNTS_BYTES);
    const std::uint64_t offset = in_.position();
    const auto entries_field = in_.read_number<std::int32_t>(CONTEXT);
    const auto text_field = in_.read_number<std::int32_t>(CONTEXT);
    const std::size_t entries = non_negative(entries_field, "entry count", offset);
    const std::size_t text = non_negative(text_field, "text length", offset + sizeof entries_field);
    if (entries > MAX_VALUE_LABEL_ENTRIES) {
      throw DtaReadError("value-label table {} has {} entries; maximum is {}",
                         support::debug_quoted(name), entries, MAX_VALUE_LABEL_ENTRIES);
    }
    const std::uint64_t expected = payload_length(entries, text);
    if (length != expected) throw payload_mismatch(table, length, expected);
    // Tested before the payload is read, so a large declared length is refused without asking the
    // file for that many bytes.
    if (offset + length > end_) {
      throw DtaReadError::unexpected_end("reading value-label table payload", offset);
    }
    return entries;
  }

  void read_oldest_table() {
    const auto count = in_.read_number<std::uint16_t>("reading legacy value-label entry count");
    std::string name = decode_field(
        metadata_.encoding, in_.read(SHORT_NAME_WIDTH, "reading legacy value-label table name"));
    in_.read(1, "reading legacy value-label padding");
    // The cursor is past the 12 bytes of count, name and padding. Three entries then take 3 * 10 =
    // 30 bytes.
    const std::uint64_t end = in_.position() + count * OLDEST_ENTRY_BYTES;
    if (end > end_) {
      throw DtaReadError::unexpected_end("reading legacy value-label table", in_.position());
    }
    if (wanted_(name)) {
      tables_.push_back(read_oldest_entries(in_, std::move(name), count, metadata_.encoding));
    }
    // Skips the entries of an unwanted table. After a wanted one the cursor is already here.
    in_.seek(end);
  }

  // Declared first because in_, start_ and end_ are initialised from it.
  const DtaMetadata& metadata_;
  FileCursor in_;
  support::FunctionRef<bool(std::string_view)> wanted_;
  std::uint64_t start_;
  std::uint64_t end_;
  // Set only by walk_untagged; the tagged walk does not use it.
  std::uint64_t padding_ = 0;
  std::vector<ValueLabelTable> tables_;
};

}  // namespace

std::vector<ValueLabelTable> read_value_label_section(
    const DtaReader& reader, support::FunctionRef<bool(std::string_view)> wanted,
    const support::InterruptPoll& poll) {
  return SectionWalk(reader, wanted, poll).run();
}

}  // namespace quarvel::dta
