// From filled columns to finished R values, with the classes and attributes that they were saved
// with. For R's main thread.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/attributes.h"
#include "bridge/cache/fill.h"
#include "bridge/r_calls.h"
#include "bridge/r_objects.h"
#include "core/cache/reader.h"

namespace quarvel::bridge {

struct PreparedColumn {
  const cache::DecodedArrowColumn& decoded;
  FillPlan plan;
  SEXP vector = nullptr;  // for the plans that fill one
  support::MutableBytes destination = {};
  FillOutput output = {};
};

// The time zone of a column that is restored as a POSIXct. One that was saved without a time zone
// comes back without one.
std::optional<std::string> time_zone_of(const cache::DecodedArrowColumn& column);

SEXP r_value_labels_from_entries(PreservedVectors& tracked,
                                 const cache::ValueLabelEntries& entries);

// Finishes the columns of one read, which share their labels, formats and classes.
class ColumnRestorer {
 public:
  ColumnRestorer(PreservedVectors& tracked, const cache::ArrowReadResult& read);

  // Consumes the column's output.
  SEXP restore_column_classes(PreparedColumn& column);

 private:
  using Column = cache::DecodedArrowColumn;

  SEXP column_value(PreparedColumn& column);
  SEXP r_strings_of(std::span<const arrow::Array> chunks, std::size_t rows);
  SEXP r_factor(SEXP codes, const Column& column);

  void set_stata_attributes(SEXP value, const Column& column);
  void set_class_of_doubles(SEXP value, const Column& column, std::string_view r_class);
  void set_profile_attributes(SEXP value, const Column& column);
  void set_value_labels(SEXP value, const Column& column);
  void set_shared_text(SEXP value, const char* name, std::string_view text);
  bool wants_value_label_name(const Column& column, std::string_view table) const;

  PreservedVectors& tracked_;
  const cache::ArrowReadResult& read_;
  AttributeCache cache_;
  std::map<std::string_view, SEXP> labels_;  // by table name
};

}  // namespace quarvel::bridge
