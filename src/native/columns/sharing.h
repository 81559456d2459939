// Sharing marks. Compact and dictionary columns keep their storage behind an external pointer in
// data1, whose tag says who may write in place: anyone (no tag), nobody (shared), or only the proxy
// that holds the same token.
#pragma once

#include <memory>

#include "native/support/handle.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// These take the storage pointer, not the column.

inline bool storage_is_shared(SEXP pointer) {
  return TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrTag(pointer) != R_NilValue;
}
inline bool storage_owned_by(SEXP pointer, SEXP token) {
  return token != R_NilValue && R_ExternalPtrTag(pointer) == token;
}
inline void mark_storage_shared(SEXP pointer) { R_SetExternalPtrTag(pointer, R_BaseEnv); }
inline void set_storage_owner(SEXP pointer, SEXP token) { R_SetExternalPtrTag(pointer, token); }
inline void clear_storage_owner(SEXP pointer) { R_SetExternalPtrTag(pointer, R_NilValue); }

// Serves as a token, and as the storage pointer of a column that has only materialised data.
inline SEXP new_empty_pointer() { return R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue); }

// A storage pointer that owns the object that create() returns, and keeps an R object alive. If
// create() throws, the pointer is left empty for the collector, and the exception goes on to the
// boundary of the routine or method, which raises it once every scope has ended. The pointer stays
// protected while create() runs: a shortage of the library's own there runs R's collector.
template <class Create>
SEXP new_owning_pointer(SEXP kept_alive, Create create) {
  using T = decltype(create());
  SEXP pointer = PROTECT(r_support::Handle<T>::make(R_NilValue, PROTECT(kept_alive)));
  try {
    r_support::Handle<T>::fill(pointer, std::make_unique<T>(create()));
  } catch (...) {
    UNPROTECT(2);
    throw;
  }
  UNPROTECT(2);
  return pointer;
}

// For a compact column, a dictionary column or a proxy.
inline bool is_materialized(SEXP x) { return R_altrep_data2(x) != R_NilValue; }

// The Dataptr_or_null method of all three.
const void* materialized_data_or_null(SEXP x);

// The materialised data of x, or R's NULL. If x's storage is marked, x first gets its own copy.
SEXP unshare_materialized_data(SEXP x);

}  // namespace quarvel::r_columns
