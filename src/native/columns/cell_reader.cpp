/*
 * Sets up a reader for the cells of a logical, integer or double vector, giving it either the
 * record of a compact column or a plain data pointer.
 */
#include "native/columns/cell_reader.h"

#include "native/columns/compact.h"

namespace quarvel::r_columns {

NumericCellReader open_numeric_reader(SEXP x, R_xlen_t expected_length) {
  NumericCellReader reader;
  reader.vector = x;
  reader.type = TYPEOF(x);
  if (reader.type == LGLSXP || reader.type == INTSXP) {
    // Null where the vector does not offer its memory; `reader.vector` is still there to read
    // from.
    reader.integers = static_cast<const int*>(DATAPTR_OR_NULL(x));
  } else if (reader.type != REALSXP) {
    Rf_error("internal numeric grouping requires doubles, integers, or logicals");
  } else if (const columns::CompactNumeric* const record = compact_numeric_of(x)) {
    if (record->length != expected_length) {
      Rf_error("quarvel numeric storage length does not match vector length");
    }
    reader.compact = *record;
  } else {
    reader.doubles = static_cast<const double*>(DATAPTR_OR_NULL(x));
  }
  return reader;
}

NumericCellReader open_numeric_reader(SEXP x, R_xlen_t expected_length,
                                      r_support::Protect& protect) {
  // Comes before the opening, so that the storage is already held when the reader takes its
  // pointers into it.
  if (!pin_compact_numeric(x, protect)) protect(storage_backing(x));
  return open_numeric_reader(x, expected_length);
}

}  // namespace quarvel::r_columns
