// The JSON documents in which a cache file carries its Stata and R meaning. Members stand in the
// order in which they are written; an empty or absent one is left out, unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/type.h"
#include "core/stata/annotations.h"
#include "core/stata/missing.h"
#include "core/stata/release.h"
#include "core/stata/storage.h"

namespace quarvel::cache {

inline constexpr std::string_view PROFILE_VERSION_KEY = "quarvel:profile-version";  // of the schema
inline constexpr std::string_view DATASET_KEY = "quarvel:dataset";                  // of the schema
inline constexpr std::string_view FIELD_KEY = "quarvel:field";                      // of a field
inline constexpr std::string_view CHECKSUMS_KEY = "quarvel:checksums";              // of the footer
// Beside the manifest, whose reader refuses members that it does not know.
inline constexpr std::string_view SCHEMA_CHECKSUM_KEY = "quarvel:schema-checksum";  // of the footer

inline constexpr std::uint32_t DOCUMENT_VERSION = 0;
inline constexpr std::string_view CHECKSUM_ALGORITHM = "xxh64";

// The most that a reader accepts for one document, and for a whole footer.
inline constexpr std::size_t MAX_METADATA_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_VALUE_LABEL_TABLES = 120'000;

// A valid entry has either a value or the tag of `.a` to `.z`.
struct ArrowValueLabelEntry {
  std::optional<std::int32_t> value;
  std::optional<stata::CellMissingCode> tag;
  std::string label;  // always written

  friend bool operator==(const ArrowValueLabelEntry&, const ArrowValueLabelEntry&) = default;
};

using ValueLabelEntries = std::vector<ArrowValueLabelEntry>;
using ValueLabelTables = std::map<std::string, ValueLabelEntries, std::less<>>;

struct DatasetDocument {
  std::uint32_t version = DOCUMENT_VERSION;
  std::optional<std::string> output_container;
  std::string label;
  std::vector<stata::DtaNote> notes;
  std::vector<stata::DtaCharacteristic> characteristics;
  ValueLabelTables value_labels;

  friend bool operator==(const DatasetDocument&, const DatasetDocument&) = default;
};

// Missing values lie among the data: as the reserved integers of a storage, or as the bit patterns
// of floating-point cells.
enum class MissingEncoding : std::uint8_t { Sentinel, Payload };

constexpr const char* missing_encoding_name(MissingEncoding encoding) {
  return encoding == MissingEncoding::Sentinel ? "sentinel" : "payload";
}

constexpr MissingEncoding missing_encoding_of(stata::NumericKind kind) {
  return kind < stata::NumericKind::Float ? MissingEncoding::Sentinel : MissingEncoding::Payload;
}

constexpr arrow::TypeId storage_arrow_type(stata::NumericKind kind) {
  using arrow::TypeId;
  constexpr TypeId TYPES[] = {TypeId::Int8, TypeId::Int16, TypeId::Int32, TypeId::Float32,
                              TypeId::Float64};
  return TYPES[static_cast<std::size_t>(kind)];
}

struct ArrowRSemantics {
  std::string class_name;  // always written, as `class`
  std::optional<bool> ordered;
  std::optional<std::string> tz;
  std::optional<std::string> units;

  friend bool operator==(const ArrowRSemantics&, const ArrowRSemantics&) = default;
};

// Nothing for units that R's difftime does not have.
constexpr std::optional<double> difftime_unit_seconds(std::string_view units) {
  if (units == "secs") return 1;
  if (units == "mins") return 60;
  if (units == "hours") return 3600;
  if (units == "days") return 86'400;
  if (units == "weeks") return 604'800;
  return std::nullopt;
}

// The document of one column. A column whose document is the default one is given none.
struct ArrowFieldProfile {
  std::uint32_t version = DOCUMENT_VERSION;
  std::string label;
  std::string format;
  std::vector<stata::DtaNote> notes;
  std::vector<stata::DtaCharacteristic> characteristics;
  std::optional<stata::NumericKind> storage;
  std::optional<std::string> string_storage;
  std::optional<std::string> value_labels;  // the name of a table of the dataset
  std::optional<MissingEncoding> missing;
  std::optional<stata::Release> missing_release;
  std::optional<ArrowRSemantics> r;

  bool is_empty() const { return *this == ArrowFieldProfile{}; }

  friend bool operator==(const ArrowFieldProfile&, const ArrowFieldProfile&) = default;
};

// One text for each buffer of an array.
using ChecksumList = std::vector<std::string>;

struct BatchChecksums {
  std::vector<ChecksumList> columns;  // always written

  friend bool operator==(const BatchChecksums&, const BatchChecksums&) = default;
};

struct ChecksumsDocument {
  std::uint32_t version = DOCUMENT_VERSION;
  std::string algorithm{CHECKSUM_ALGORITHM};
  std::vector<BatchChecksums> batches;  // always written
  // By the column's position in the schema, in decimal: "10" comes before "2".
  std::map<std::string, ChecksumList, std::less<>> dictionaries;

  friend bool operator==(const ChecksumsDocument&, const ChecksumsDocument&) = default;
};

}  // namespace quarvel::cache
