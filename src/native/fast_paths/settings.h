// The options by which R code steers the fast paths.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/guards/quosures.h"
#include "native/support/objects.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

template <r_support::SymbolName Name>
SEXP option() {
  return Rf_GetOption1(r_support::symbol<Name>());
}

inline bool generates_doubles() {
  return guards::has_texts(option<"quarvel.generate_type">(), {"double"});
}

// Either value will do, since no path grows a table that is full. Any other is R code's to report.
inline bool auto_grow_is_valid() {
  SEXP setting = option<"quarvel.auto_grow">();
  return setting == R_NilValue || (!ALTREP(setting) && r_support::is_one_flag(setting));
}

}  // namespace quarvel::fast_paths
