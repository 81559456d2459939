// The columns that the grouped paths group by: canonical doubles, or compact Stata longs. Their
// keys are whole numbers that fit 32 bits.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

using Key = std::int32_t;

// Stands for every value that is not a key.
inline constexpr Key NO_KEY = std::numeric_limits<Key>::min();

// Whether its attributes are those of a Stata long, and no others.
bool has_long_attributes(SEXP x);

// A key column, and where its values lay when it was read.
class KeyColumn {
 public:
  // Lasts until `protect` is released. Takes any object.
  static std::optional<KeyColumn> read(SEXP column, r_support::Protect& protect);

  SEXP column() const { return column_; }
  R_xlen_t rows() const { return rows_; }
  bool is_compact() const { return pointer_ != R_NilValue; }

  // Whether it is compact, or else the pins for plain vectors hold.
  bool may_be_read() const;

  // A copy that lasts until `protect` is released. Ask for it before any R code has run.
  std::span<const Key> copy_keys(r_support::Protect& protect) const;

  // Whether it is still such a column, with those keys in the same storage.
  bool still_holds(std::span<const Key> keys) const;

 private:
  static std::optional<KeyColumn> locate(SEXP column);
  void read_keys(R_xlen_t begin, std::span<Key> keys) const;

  SEXP column_ = R_NilValue;
  SEXP values_ = R_NilValue;   // the payload, or the compact column behind any proxies
  SEXP pointer_ = R_NilValue;  // the storage pointer of that
  R_xlen_t rows_ = 0;
};

// The least of them: NO_KEY if any value was none.
Key least_key(std::span<const Key> keys);

}  // namespace quarvel::fast_paths
