/*
 * Reads the metadata of a release without tags, where no map gives the sections' offsets and they
 * must be worked out in order. The header yields the variable count, which fixes the extent of the
 * descriptors. These yield the row width, and the end of the expansion fields gives the start of
 * the data. Each step needs the results of the one before it, kept in the metadata and in the
 * cursor's position.
 */
#include "core/dta/read/characteristics.h"
#include "core/dta/read/descriptors.h"
#include "core/dta/read/error.h"
#include "core/dta/read/header.h"

namespace quarvel::dta {
namespace {

constexpr std::string_view HEADER_CONTEXT = "reading legacy header";
// One byte each for the release, byte order, file type and a skipped byte, two for the variable
// count and four for the observation count.
constexpr std::size_t LABEL_OFFSET = 10;
constexpr std::size_t TIMESTAMP_WIDTH = 18;
constexpr std::uint8_t DATASET_FILE_TYPE = 1;

std::size_t header_length(stata::Release release) {
  return LABEL_OFFSET + field_widths(release).label + TIMESTAMP_WIDTH;
}

// The marker is a single byte, so it can be read before the byte order is known.
std::endian read_byte_order(FileCursor& in) {
  const auto marker = in.read_number<std::uint8_t>(HEADER_CONTEXT);
  if (marker != 1 && marker != 2) throw DtaReadError("invalid byte order \"0x{:02x}\"", marker);
  return marker == 1 ? std::endian::big : std::endian::little;
}

// Returns the variable count.
std::uint16_t read_header(FileCursor& in, DtaMetadata& metadata) {
  // A header that is cut short is reported as such, whatever its first fields hold.
  in.read_at(0, header_length(metadata.release), HEADER_CONTEXT);
  // Back from the end of the header to the byte behind the release number.
  in.seek(1);
  metadata.byte_order = read_byte_order(in);
  // Must come before the counts: the bytes 00 05 are 5 in big-endian order but 1280 in
  // little-endian order.
  in.set_byte_order(metadata.byte_order);
  if (const auto type = in.read_number<std::uint8_t>(HEADER_CONTEXT); type != DATASET_FILE_TYPE) {
    throw DtaReadError("invalid legacy file type marker 0x{:02x}", type);
  }
  in.skip(1);
  const auto variable_count = in.read_number<std::uint16_t>(HEADER_CONTEXT);
  const auto observations = in.read_number<std::int32_t>(HEADER_CONTEXT);
  if (observations < 0) throw DtaReadError("negative legacy observation count {}", observations);
  metadata.observation_count = static_cast<std::uint64_t>(observations);
  // The timestamp behind the label is left unread; read_variables seeks to its sections by offset.
  metadata.label = decode_field(metadata.encoding,
                                in.read(field_widths(metadata.release).label, HEADER_CONTEXT));
  return variable_count;
}

void locate_descriptors(std::uint16_t variable_count, DtaMetadata& metadata) {
  SectionMap& map = metadata.sections;
  map[Section::VariableTypes] = header_length(metadata.release);
  // Each section starts where the one before it ends, so the order of DESCRIPTOR_SECTIONS matters.
  // Five one-byte type codes put the names 5 bytes behind the start of the types.
  for (const Section section : DESCRIPTOR_SECTIONS) {
    map[next_section(section)] =
        map[section] + descriptor_bytes(section, metadata.release, variable_count);
  }
  // Meets the demand of read_variables that its sections lie in the file, before it allocates or
  // reads anything.
  if (map[Section::Characteristics] > map[Section::EndOfFile]) {
    throw DtaReadError::truncated("legacy fixed metadata sections", 0,
                                  map[Section::Characteristics], map[Section::EndOfFile]);
  }
}

void locate_data(std::uint64_t start, DtaMetadata& metadata) {
  SectionMap& map = metadata.sections;
  const std::uint64_t length = metadata.observation_count * metadata.row_width;
  const std::uint64_t available = map[Section::EndOfFile] - start;
  if (length > available) {
    throw DtaReadError::truncated("legacy observation data", start, length, available);
  }
  map[Section::Data] = start;
  // These releases have no strL section, so it gets no bytes and shares its offset with the value
  // labels.
  map[Section::Strls] = map[Section::ValueLabels] = start + length;
}

}  // namespace

// The counts of these releases are too narrow for any offset to overflow.
DtaMetadata read_legacy_metadata(FileCursor& in, stata::Release release, std::uint64_t file_length,
                                 std::optional<TextEncoding> encoding) {
  DtaMetadata metadata;
  metadata.release = release;
  metadata.encoding = encoding.value_or(default_text_encoding(metadata.release));
  // Set first, because the later steps measure the sections against the file's length.
  metadata.sections[Section::Close] = metadata.sections[Section::EndOfFile] = file_length;

  const std::uint16_t variable_count = read_header(in, metadata);
  locate_descriptors(variable_count, metadata);
  read_variables(in, variable_count, metadata);
  CharacteristicCollector characteristics(metadata);
  read_expansion_fields(in, metadata, characteristics);
  // The data start where the expansion fields ended, so nothing may move the cursor between the
  // two calls.
  locate_data(in.position(), metadata);
  characteristics.finish();
  return metadata;
}

}  // namespace quarvel::dta
