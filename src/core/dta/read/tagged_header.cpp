/*
 * Reads the metadata of a tagged dataset in one pass that checks the layout before it trusts any
 * of it. The header is read in file order, then the section map, then the map is compared with the
 * file's length and with the tags around the descriptor sections. Only after that are the
 * variables, the dataset label and the characteristics decoded. One cursor and one metadata object
 * go through these steps, and later steps depend on what earlier ones stored: the release sets the
 * field widths, the byte order governs the numbers, and the map gives the offsets.
 */
#include "core/dta/read/characteristics.h"
#include "core/dta/read/descriptors.h"
#include "core/dta/read/error.h"
#include "core/dta/read/header.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

stata::Release read_release(FileCursor& in) {
  const std::string_view digits = in.read_at(TAGGED_SIGNATURE.size(), 3, "reading release number");
  for (stata::Release release = 117; release <= stata::LATEST_RELEASE; ++release) {
    // The digits are compared as text, so "017" or " 17" matches no release, where a parsed number
    // might.
    if (digits == std::to_string(release)) return release;
  }
  throw DtaReadError("invalid Stata release {}",
                     support::debug_quoted(support::repair_utf8(digits)));
}

// Both accepted names have three letters, so a fixed read is enough. Case counts: "lsf" is an
// error.
std::endian read_byte_order(FileCursor& in) {
  const std::string_view name = in.read(3, "reading byte order");
  if (name == "LSF") return std::endian::little;
  if (name == "MSF") return std::endian::big;
  throw DtaReadError("invalid byte order {}", support::debug_quoted(support::repair_utf8(name)));
}

void expect_tags(FileCursor& in, std::initializer_list<std::string_view> tags) {
  for (const std::string_view tag : tags) in.expect_tag(tag);
}

// What is left to do with the header once the map has been checked.
struct TaggedHeader {
  std::uint32_t variable_count = 0;
  // The label's raw bytes are only located at first, because the encoding is settled after
  // read_header has returned.
  std::uint64_t label_offset = 0;
  std::size_t label_length = 0;
};

TaggedHeader read_header(FileCursor& in, DtaMetadata& metadata) {
  TaggedHeader header;
  metadata.release = read_release(in);
  const TaggedWidths widths = tagged_widths(metadata.release);
  expect_tags(in, {"</release>", "<byteorder>"});
  metadata.byte_order = read_byte_order(in);
  // This has to come before the first multi-byte number. The release digits and the tags read up
  // to here are plain bytes that have no byte order.
  in.set_byte_order(metadata.byte_order);
  expect_tags(in, {"</byteorder>", "<K>"});
  header.variable_count =
      static_cast<std::uint32_t>(in.read_unsigned(widths.variable_count, "reading variable count"));
  expect_tags(in, {"</K>", "<N>"});
  metadata.observation_count = in.read_unsigned(widths.observation, "reading observation count");
  expect_tags(in, {"</N>", "<label>"});
  header.label_length = in.read_unsigned(widths.label_length, "reading dataset label length");
  header.label_offset = in.position();
  in.skip(header.label_length);
  expect_tags(in, {"</label>", "<timestamp>"});
  // One byte holds the length, so at most 255 bytes are skipped. The timestamp itself is not kept,
  // and a length of 0 is accepted.
  in.skip(in.read_number<std::uint8_t>("reading timestamp length"));
  expect_tags(in, {"</timestamp>", "</header>"});
  return header;
}

// The first versions of Stata 13 left this entry 0.
void supply_variable_labels_entry(std::uint32_t variable_count, DtaMetadata& metadata) {
  // An entry that is not 0 is left as it is, even in release 117, and has to pass the same checks
  // as the others.
  if (metadata.release != 117 || metadata.sections[Section::VariableLabels] != 0) return;
  constexpr Section BEFORE = Section::ValueLabelNames;
  // The section starts where the one before it ends. If that payload starts at byte 5000 and takes
  // 330 bytes, and its closing tag takes 20, the entry becomes 5350.
  metadata.sections[Section::VariableLabels] =
      metadata.payload_offset(BEFORE) + descriptor_bytes(BEFORE, metadata.release, variable_count) +
      closing_tag(BEFORE).size();
}

void require_offset(Section section, std::uint64_t first, std::uint64_t second) {
  if (first != second) throw DtaReadError::section_mismatch(section_name(section), first, second);
}

// Offsets must rise strictly, so two equal entries are an error as well. The loop stops once
// `before` is EndOfFile, which means that this last entry has itself been compared. Code that
// subtracts one section's offset from a later one's relies on this order.
void check_order(const SectionMap& map) {
  for (Section before = Section::Start; before != Section::EndOfFile;) {
    const Section section = next_section(before);
    if (map[section] <= map[before]) {
      throw DtaReadError("section map is out of order: {} at {} does not follow byte offset {}",
                         section_name(section), map[section], map[before]);
    }
    before = section;
  }
}

void read_map(FileCursor& in, std::uint32_t variable_count, DtaMetadata& metadata) {
  SectionMap& map = metadata.sections;
  const std::uint64_t start = in.position();
  in.expect_tag(opening_tag(Section::Map));
  for (auto& offset : map.offsets) offset = in.read_number<std::uint64_t>("reading section map");
  in.expect_tag(closing_tag(Section::Map));
  // This must come before check_order, which would reject an entry of 0.
  supply_variable_labels_entry(variable_count, metadata);

  require_offset(Section::Start, map[Section::Start], 0);
  require_offset(Section::Map, map[Section::Map], start);
  check_order(map);
  // The variable types follow the map's closing tag directly, with no gap allowed.
  require_offset(Section::VariableTypes, in.position(), map[Section::VariableTypes]);
}

// A file that ends inside the closing tag, where the map puts it, was cut there; one that holds the
// whole tag but ends before the map's end of file has a map that puts its end too far.
void check_file_length(const SectionMap& map, std::uint64_t length) {
  const std::uint64_t close = map[Section::Close];
  const std::uint64_t end = map[Section::EndOfFile];
  // The first comparison also keeps `length - close` from wrapping. Take a 12-byte tag at 1000 and
  // an end at 1012: a file of 1005 bytes is reported as cut after 5 bytes of the tag, while one of
  // 990 bytes gets the general message below.
  if (length >= close && length < end && length - close < FILE_CLOSING_TAG.size()) {
    throw DtaReadError::truncated(FILE_CLOSING_TAG, close, FILE_CLOSING_TAG.size(), length - close);
  }
  if (length == end) return;
  throw DtaReadError("file of {} bytes is {} than its section map, which ends it at byte offset {}",
                     length, length < end ? "shorter" : "longer", end);
}

// The messages about a section of texts name that section; the others name the tag that is wrong,
// or the section that should follow.
void check_frame(FileCursor& in, Section section, std::uint32_t variable_count,
                 const DtaMetadata& metadata) {
  const bool of_texts = section != Section::VariableTypes && section != Section::Sortlist;
  const auto expect = [&](std::string_view tag) {
    in.expect_tag(tag, of_texts ? section_name(section) : tag);
  };
  in.seek(metadata.sections[section]);
  expect(opening_tag(section));
  // The payload is passed over without being parsed. Its size follows from the variable count and
  // the release, so a count that does not suit the section shows up as a closing tag that is not
  // where it is expected.
  in.skip(descriptor_bytes(section, metadata.release, variable_count));
  expect(closing_tag(section));
  const Section next = next_section(section);
  // The section has to end exactly where the map starts the next one, which rules out both gaps
  // and overlaps.
  require_offset(of_texts ? section : next, in.position(), metadata.sections[next]);
}

}  // namespace

DtaMetadata read_tagged_metadata(FileCursor& in, std::uint64_t file_length,
                                 std::optional<TextEncoding> encoding) {
  DtaMetadata metadata;
  const TaggedHeader header = read_header(in, metadata);
  // The caller's choice takes precedence over the release's default. It is stored before any text
  // is decoded, since the decoding below looks it up in the metadata.
  metadata.encoding = encoding.value_or(default_text_encoding(metadata.release));
  read_map(in, header.variable_count, metadata);
  check_file_length(metadata.sections, file_length);
  // All frames are checked before any variable is read, so read_variables starts from offsets that
  // agree with the tags.
  for (const Section section : DESCRIPTOR_SECTIONS) {
    check_frame(in, section, header.variable_count, metadata);
  }

  read_variables(in, header.variable_count, metadata);
  metadata.label =
      decode_field(metadata.encoding,
                   in.read_at(header.label_offset, header.label_length, "reading dataset label"));
  CharacteristicCollector characteristics(metadata);
  read_characteristics_section(in, metadata, characteristics);
  characteristics.finish();
  return metadata;
}

}  // namespace quarvel::dta
