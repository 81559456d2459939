// Replacing values of an ordinary or owned vector by values of its own type. They are staged in a
// vector of their own first, so no journal is needed.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/mutation/row_plan.h"
#include "native/mutation/target.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// False, with nothing done, for a column of another kind.
bool patch_ordinary_column(const Placement& placement, SEXP rows, SEXP values);

// The elements of a logical, integer, double or character vector in an ordinary one, without
// attributes. x is not materialised.
SEXP copy_elements(SEXP x);

// The elements of a logical, integer or double vector of the target's length at the selected rows,
// in their order, in an ordinary vector: what a replacement takes from it.
SEXP elements_at(SEXP x, const RowPlan& rows);

}  // namespace quarvel::mutation
