// Replacing values of an ordinary or owned vector by values of its own type. They are staged in a
// vector of their own first, so no journal is needed.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/mutation/target.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// False, with nothing done, for a column of another kind.
bool patch_ordinary_column(const Placement& placement, SEXP rows, SEXP values);

// The elements of a logical, integer, double or character vector in an ordinary one, without
// attributes. x is not materialised.
SEXP copy_elements(SEXP x);

}  // namespace quarvel::mutation
