// The attributes and classes through which Stata's metadata travels in R, for every reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/r_calls.h"
#include "bridge/r_objects.h"
#include "core/stata/annotations.h"
#include "core/stata/storage.h"

namespace quarvel::bridge {

// The formats, storage names and class vectors that the columns of one read share.
class AttributeCache {
 public:
  explicit AttributeCache(PreservedVectors& tracked) : tracked_(tracked) {}

  PreservedVectors& tracked() { return tracked_; }

  // Beyond 128 distinct texts, a new vector each time.
  SEXP cached_string_scalar(std::string_view text);
  void set_cached_class(SEXP object, std::initializer_list<std::string_view> classes);

 private:
  PreservedVectors& tracked_;
  std::map<std::string, SEXP, std::less<>> strings_;
  std::map<std::string, SEXP, std::less<>> classes_;
};

struct ColumnMetadata {
  stata::DtaStorageType storage;
  std::string_view format;
  std::string_view label;
  std::span<const stata::DtaNote> notes;
  std::span<const stata::DtaCharacteristic> characteristics;
  SEXP labels = nullptr;                             // from r_value_labels(), if it has any
  std::optional<std::string_view> value_label_name;  // absent when it goes without saying
};

void set_column_attributes(AttributeCache& cache, SEXP column, const ColumnMetadata& metadata);

void set_notes_and_characteristics(PreservedVectors& tracked, SEXP object,
                                   std::span<const stata::DtaNote> notes,
                                   std::span<const stata::DtaCharacteristic> characteristics);

// Compact row names.
void set_row_names(PreservedVectors& tracked, SEXP frame, std::uint64_t rows);
void set_data_frame_class(PreservedVectors& tracked, SEXP frame);
// The label unless it is empty, then the notes and characteristics.
void set_dataset_attributes(PreservedVectors& tracked, SEXP frame, std::string_view label,
                            std::span<const stata::DtaNote> notes,
                            std::span<const stata::DtaCharacteristic> characteristics);
void set_source_rows_attribute(PreservedVectors& tracked, SEXP frame, std::uint64_t rows);

}  // namespace quarvel::bridge
