// A numeric column as egen sees it: as the cells of a Stata double, so that dates and times count
// from 1960 and the missing values are the 27 largest numbers.
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <span>

#include "core/stata/coding.h"
#include "native/columns/cell_reader.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::mutation {

using EgenCoding = stata::DoubleCoding<>;

inline constexpr R_xlen_t EGEN_BLOCK_ROWS = 2048;
using EgenBlock = std::array<double, EGEN_BLOCK_ROWS>;

// Of the faults in several columns, the one that a walk along the rows would meet first.
class FirstFault {
 public:
  // Columns report in their order.
  void note(R_xlen_t row, const char* message);
  bool found() const { return message_ != nullptr; }
  void raise_if_found() const;

 private:
  R_xlen_t row_ = 0;
  const char* message_ = nullptr;
};

class EgenInput {
 public:
  // Lasts until `protect` is released.
  EgenInput(SEXP x, R_xlen_t rows, bool nan_as_missing, r_support::Protect& protect);

  // The block of rows from `first`, polling on the way. A row with a fault reads as `.`.
  std::span<const double> read(R_xlen_t first, EgenBlock& room, FirstFault& fault) const;

 private:
  void read_r_doubles(R_xlen_t first, std::span<double> values) const;
  const char* convert(double& x) const;

  r_columns::NumericCellReader reader_;
  R_xlen_t rows_;
  stata::TemporalKind temporal_;
  bool nan_as_missing_;
};

}  // namespace quarvel::mutation
