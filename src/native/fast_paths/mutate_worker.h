// A grouped mutate() whose new columns are all `x + 1`. The sums do not depend on the groups, so it
// is enough that R code would have accepted the keys.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

inline bool has_mutate_width(SEXP list) { return XLENGTH(list) >= 2 && XLENGTH(list) <= 256; }

// The caller protects all of it.
struct MutateRequest {
  SEXP data;
  SEXP columns;    // an ordinary list of data's length: the columns that the result is to have
  SEXP source;     // a symbol
  SEXP group;      // a symbol
  SEXP new_names;  // a character vector
};

// A new reference frame, or R's NULL. The old one is left as it is.
SEXP grouped_mutate_worker(const MutateRequest& request, r_support::Protect& protect);

}  // namespace quarvel::fast_paths
