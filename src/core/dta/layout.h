// What each release of the .dta format fixes: sections, field widths and type codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/stata/release.h"
#include "core/stata/storage.h"

namespace quarvel::dta {

// From release 117 on, tags frame every part of a file and a map lists where its sections start.
constexpr bool is_tagged(int release) { return release >= 117; }

inline constexpr std::string_view TAGGED_SIGNATURE = "<stata_dta><header><release>";
inline constexpr std::string_view FILE_CLOSING_TAG = "</stata_dta>";

// The entries of the map, in order.
enum class Section : std::uint8_t {
  Start,
  Map,
  VariableTypes,
  Varnames,
  Sortlist,
  Formats,
  ValueLabelNames,
  VariableLabels,
  Characteristics,
  Data,
  Strls,
  ValueLabels,
  Close,
  EndOfFile,
};

inline constexpr std::size_t SECTION_COUNT = static_cast<std::size_t>(Section::EndOfFile) + 1;

// As messages give it. From Map to ValueLabels it is also the name of the section's tags.
constexpr std::string_view section_name(Section section) {
  constexpr std::string_view NAMES[SECTION_COUNT] = {"dta_data",
                                                     "map",
                                                     "variable_types",
                                                     "varnames",
                                                     "sortlist",
                                                     "formats",
                                                     "value_label_names",
                                                     "variable_labels",
                                                     "characteristics",
                                                     "data",
                                                     "strls",
                                                     "value_labels",
                                                     "dta_data_close",
                                                     "end_of_file"};
  return NAMES[static_cast<std::size_t>(section)];
}

inline std::string opening_tag(Section section) {
  return std::string("<").append(section_name(section)) + '>';
}

inline std::string closing_tag(Section section) {
  return std::string("</").append(section_name(section)) + '>';
}

constexpr Section next_section(Section section) {
  return static_cast<Section>(static_cast<std::size_t>(section) + 1);
}

// The file offset of each section.
struct SectionMap {
  std::array<std::uint64_t, SECTION_COUNT> offsets{};

  constexpr std::uint64_t& operator[](Section section) {
    return offsets[static_cast<std::size_t>(section)];
  }
  constexpr std::uint64_t operator[](Section section) const {
    return offsets[static_cast<std::size_t>(section)];
  }
};

// The bytes of the fixed-width fields that describe a variable.
struct FieldWidths {
  std::size_t type_code;
  std::size_t name;  // of a variable, a value-label table or a characteristic
  std::size_t sort_entry;
  std::size_t format;
  std::size_t label;  // also the dataset label of an untagged release
};

constexpr FieldWidths field_widths(int release) {
  if (release == 105) return {1, 9, 2, 12, 32};
  if (release == 108) return {1, 9, 2, 12, 81};
  if (release <= 113) return {1, 33, 2, 12, 81};
  if (release <= 115) return {1, 33, 2, 49, 81};
  if (release == 117) return {2, 33, 2, 49, 81};
  if (release == 118) return {2, 129, 2, 57, 321};
  return {2, 129, 4, 57, 321};
}

// The bytes of the numbers whose size differs between the tagged releases.
struct TaggedWidths {
  std::size_t variable_count;
  std::size_t observation;  // the header's count, and the number in a GSO record
  std::size_t label_length;
  std::size_t strl_variable;  // the first part of a strL cell; the observation takes the rest
};

constexpr TaggedWidths tagged_widths(int release) {
  if (release == 117) return {2, 4, 1, 4};
  if (release == 118) return {2, 8, 2, 2};
  return {4, 8, 2, 3};
}

inline constexpr std::uint16_t BYTE_TYPE_CODE = 65'530;  // the wider kinds count down from it
inline constexpr std::uint16_t STRL_TYPE_CODE = 32'768;

// The code of a type in a tagged release.
constexpr std::uint16_t modern_type_code(stata::DtaStorageType type) {
  if (!type.is_numeric()) return type.kind == stata::StorageKind::Str ? type.width : STRL_TYPE_CODE;
  return static_cast<std::uint16_t>(BYTE_TYPE_CODE - static_cast<int>(type.kind));
}

constexpr std::optional<stata::DtaStorageType> decode_modern_type_code(std::uint16_t code) {
  if (const auto kind = stata::numeric_kind_from_code(BYTE_TYPE_CODE - code)) {
    return stata::DtaStorageType::of(*kind);
  }
  if (code == STRL_TYPE_CODE) return stata::DtaStorageType::strl();
  if (code >= 1 && code <= stata::MAX_STR_WIDTH) return stata::DtaStorageType::str(code);
  return std::nullopt;
}

// The widest strN before release 117. The codes between it and the numeric ones name no type.
inline constexpr int MAX_LEGACY_STR_WIDTH = 244;

// Up to release 110 a numeric type is its initial, and strN is 127 + N. From 111 on the numeric
// types count up from 251, and strN is N.
constexpr std::optional<stata::DtaStorageType> decode_legacy_type_code(std::uint8_t code,
                                                                       int release) {
  const bool lettered = release <= 110;
  const std::string_view numeric_codes = lettered ? "bilfd" : "\xFB\xFC\xFD\xFE\xFF";
  const std::size_t kind = numeric_codes.find(static_cast<char>(code));
  if (kind != std::string_view::npos) return stata::DtaStorageType::of(stata::NUMERIC_KINDS[kind]);
  const int width = lettered ? code - 127 : code;
  if (width < 1 || width > MAX_LEGACY_STR_WIDTH) return std::nullopt;
  return stata::DtaStorageType::str(static_cast<std::uint16_t>(width));
}

// The records that hold the strL values.
inline constexpr std::string_view GSO_MARKER = "GSO";
inline constexpr std::uint8_t GSO_BINARY = 129;
inline constexpr std::uint8_t GSO_TEXT = 130;  // ends with a NUL that its length counts

// The target of the characteristics that belong to no variable.
inline constexpr std::string_view DATASET_TARGET = "_dta";

inline constexpr std::size_t MAX_VALUE_LABEL_ENTRIES = 65'536;
// Reserved bytes between the name of a value-label table and its payload.
inline constexpr std::size_t VALUE_LABEL_PADDING = 3;

}  // namespace quarvel::dta
