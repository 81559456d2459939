// Whether numbers fit a Stata storage, and what they become in it. Nothing here widens a column:
// a refusal names a storage that would do, and the package's R code decides.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <optional>

#include "core/columns/compact_numeric.h"
#include "native/columns/fitting.h"
#include "native/mutation/values.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// The one step by which numbers enter a column that declares or holds a Stata storage, whatever
// the road (replace, the generic patch, generate, the scalar path) and whatever the column's
// representation: compact cells, doubles that must still fit the cells they came from, or doubles
// that attributes declare, of Double kind too. A value that does not fit is refused in the same
// words everywhere, naming the narrowest storage that holds every value, or saying that none does.
// Lasts no longer than the values.
class StorageStaging {
 public:
  StorageStaging(const columns::CompactFormat& format, const NumericValues& values)
      : format_(format), values_(values) {}

  // Raises unless every value fits.
  void check() const;
  // The cells of a batch of the values, one after another; returns how many are missing. For a
  // format narrower than double. Raises as check() does.
  R_xlen_t encode(Numbers batch, std::byte* cells) const;
  // What the column would give back for a batch of the values, with each missing value in its
  // usual bits. Raises as check() does.
  void decode(Numbers batch, double* results) const;

 private:
  [[noreturn]] void refuse() const;

  columns::CompactFormat format_;
  const NumericValues& values_;
};

// Whether values go into a column that declares this storage through StorageStaging: numbers of
// any type, as into a column of R's doubles.
bool stages_through_storage(const std::optional<columns::CompactFormat>& declared, SEXP values);

// Raises unless x, a number or any NA, fits a cell, in the words of StorageStaging.
void compact_cell_fits(const columns::CompactFormat& format, double x);

// The cell that holds Stata's system missing value.
void encode_system_missing(const columns::CompactFormat& format, std::byte* cell);

// Whether x is a missing value, or a number that the storage holds without rounding.
bool fits_exactly(stata::NumericKind kind, double x);

}  // namespace quarvel::mutation
