// Stata numeric columns as arrays of Stata's own cells, missing values included.
//
// The integers just below a type's largest are values in the legacy coding and missing values in
// the modern one. Only a column with such a "tail" value is stored in the legacy coding, so the
// same values give the same cells however R holds them.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/cache/descriptors.h"
#include "core/arrow/array.h"

namespace quarvel::bridge {

struct StataCells {
  std::vector<arrow::Array> chunks;  // at least one
  bool legacy = false;
  std::uint64_t replacements = 0;
};

// Borrows the cells, unless they have to be recoded.
StataCells encode_compact_cells(const columns::CompactNumeric& column);

// A value that `storage` cannot hold becomes `.` and counts as a replacement.
StataCells encode_stata_doubles(const ArrowColumnDescriptor& column, stata::NumericKind storage);

}  // namespace quarvel::bridge
