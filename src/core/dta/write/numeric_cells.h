// From a column's numbers to the cells of its storage.
#pragma once

#include <cstddef>
#include <utility>

#include "core/dta/write/column_window.h"
#include "core/dta/write/dataset.h"
#include "core/stata/cell_encoding.h"

namespace quarvel::dta {

// The places of one variable's cells in consecutive rows.
class CellCursor {
 public:
  CellCursor(std::byte* first, std::size_t row_width) : first_(first), row_width_(row_width) {}

  std::byte* next() { return first_ + std::exchange(offset_, offset_ + row_width_); }

  // The places of the next `count` cells, which are then passed.
  template <class Cell>
  stata::StridedCells<Cell> take(std::size_t count) {
    return {first_ + std::exchange(offset_, offset_ + count * row_width_), row_width_};
  }

 private:
  std::byte* first_;
  std::size_t row_width_;
  std::size_t offset_ = 0;
};

// Encodes rows that are in view. A number that the storage cannot hold, and a NaN that is no
// missing value, become `.`; the result is how many did.
std::size_t encode_numbers(const ColumnWindow& column, RowRange rows, CellCursor cells);

// Up to release 111 a storage had room for values where later ones have `.a` to `.z`. For cells of
// such a release, gives a storage that holds them all; for any other source, the variable's own.
stata::DtaStorageType promote_storage_to_fit(const WriteVariable& variable);

}  // namespace quarvel::dta
