// Where a read puts its columns.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "core/columns/string_dictionary.h"
#include "core/support/bytes.h"

namespace quarvel::dta {

// Provides the memory of the numeric columns, which the decoders then fill directly, on any thread.
// It is called on the reading thread only, before any cell is read, and what it throws ends the
// read. The memory should be fresh and untouched: the reader sees to its pages.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Once, first, with the variable of each column and the bytes that the numeric ones take in all.
  virtual void create_columns(std::span<const std::uint32_t> variables,
                              std::size_t numeric_bytes) = 0;
  // Then one of these for each numeric column, in order. Cells are aligned for their type.
  virtual support::MutableBytes allocate_cells(std::size_t column, std::size_t bytes) = 0;
  virtual std::span<double> allocate_doubles(std::size_t column, std::size_t rows) = 0;
};

// Cells in the file's storage and release, in the machine's byte order.
struct CompactOutput {
  support::MutableBytes cells;
  std::uint64_t missing_count = 0;  // a float NaN counts too
};

// Values as R sees them: tagged NAs, and dates and times shifted by the variable's format.
struct DoubleOutput {
  std::span<double> values;
};

struct ColumnOutput {
  std::uint32_t variable = 0;
  std::variant<CompactOutput, DoubleOutput, columns::StringColumnBuilder> content;
};

}  // namespace quarvel::dta
