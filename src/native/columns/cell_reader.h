// Reading a logical, integer or double vector of any representation, without materialising it.
#pragma once

#include <optional>

#include "core/columns/compact_numeric.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// At most one of compact, doubles and integers is set. With none, elements come from the vector's
// own class, which may run R code.
struct NumericCellReader {
  SEXP vector = R_NilValue;
  std::optional<columns::CompactNumeric> compact;
  const double* doubles = nullptr;
  const int* integers = nullptr;  // or logicals
  SEXPTYPE type = NILSXP;
};

// The reader lasts only until R code runs, unless the caller protects storage_backing(x).
NumericCellReader open_numeric_reader(SEXP x, R_xlen_t expected_length);
// The same, lasting until `protect` is released.
NumericCellReader open_numeric_reader(SEXP x, R_xlen_t expected_length,
                                      r_support::Protect& protect);

// The element as a double of R's, with any NA as it stands.
inline double read_numeric_value(const NumericCellReader& reader, R_xlen_t i) {
  if (reader.doubles != nullptr) return reader.doubles[i];
  if (reader.compact) return decode_cell(*reader.compact, i);
  if (reader.type == REALSXP) return REAL_ELT(reader.vector, i);
  const int value = reader.integers != nullptr ? reader.integers[i]
                    : reader.type == INTSXP    ? INTEGER_ELT(reader.vector, i)
                                               : LOGICAL_ELT(reader.vector, i);
  return value == NA_INTEGER ? stata::tagged_na_from_code(stata::SYSTEM_MISSING) : value;
}

}  // namespace quarvel::r_columns
