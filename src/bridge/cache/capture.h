// What has to be read through R, on its main thread, before columns can be encoded on any other.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "bridge/cache/descriptors.h"
#include "core/arrow/array.h"
#include "core/cache/documents.h"

namespace quarvel::bridge {

struct ColumnInput {
  const ArrowColumnDescriptor& column;
  cache::ArrowFieldProfile document;
  // A factor's levels, or the values of a character column that has no dictionary.
  std::optional<arrow::Array> strings = std::nullopt;
  // Of a Stata column.
  stata::NumericKind storage = stata::NumericKind::Double;
};

ColumnInput prepare_column_input(const ArrowColumnDescriptor& column,
                                 cache::ArrowFieldProfile document);

cache::ValueLabelEntries collect_value_labels(const ValueLabelTableDescriptor& table);

}  // namespace quarvel::bridge
