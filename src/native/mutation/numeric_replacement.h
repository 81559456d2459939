// Replacing values of a Stata numeric column. Rows and values are checked and staged in private
// memory first; once the write begins, nothing can fail.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/mutation/target.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// False, with nothing done, for a column of another kind.
bool replace_numeric(const Placement& placement, SEXP rows, SEXP values);

// Whether x is compact, and writing its cells would show in no other column.
bool compact_backing_private(SEXP x);

}  // namespace quarvel::mutation
