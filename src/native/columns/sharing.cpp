/*
 * Hands out the ordinary vector in data2, first replacing it with a duplicate if the storage
 * pointer in data1 carries a tag.
 */
#include "native/columns/sharing.h"

namespace quarvel::r_columns {

const void* materialized_data_or_null(SEXP x) {
  return is_materialized(x) ? DATAPTR_OR_NULL(R_altrep_data2(x)) : nullptr;
}

SEXP unshare_materialized_data(SEXP x) {
  if (is_materialized(x) && storage_is_shared(R_altrep_data1(x))) {
    r_support::Protect protect;
    SEXP copy = protect(Rf_duplicate(R_altrep_data2(x)));
    // The fresh pointer has no tag, so the next call copies nothing.
    R_set_altrep_data1(x, new_empty_pointer());
    R_set_altrep_data2(x, protect.release(copy));
  }
  return R_altrep_data2(x);
}

}  // namespace quarvel::r_columns
