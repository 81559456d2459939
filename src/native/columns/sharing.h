// Sharing marks. Compact and dictionary columns keep their storage behind an external pointer in
// data1, whose tag says who may write in place: anyone (no tag), nobody (shared), or only the proxy
// that holds the same token.
#pragma once

#include "rapi/r.h"

namespace quarvel {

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

// For a compact column, a dictionary column or a proxy.
inline bool is_materialized(SEXP x) { return R_altrep_data2(x) != R_NilValue; }

// The materialised data of x, or R's NULL. If x's storage is marked, x first gets its own copy.
SEXP unshare_materialized_data(SEXP x);

}  // namespace quarvel
