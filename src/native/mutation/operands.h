// The operands of a comparison, or of a replacement that depends on one.
#pragma once

#include <optional>

#include "core/columns/compact_numeric.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// One number or missing value, which R code passes as c(value, code): the code is 0 for the value,
// 1 for `.`, and 2 to 27 for `.a` to `.z`.
struct ScalarPlan {
  double value;
  CellMissingCode missing;  // NOT_MISSING when it is the value

  double as_double() const { return missing == NOT_MISSING ? value : tagged_na_from_code(missing); }
};

// Raises `malformed` for anything else.
ScalarPlan parse_scalar_plan(SEXP x, const char* malformed);

// The cells of a compact column; or, with the kind Double, R's doubles of any other double vector.
// The view is for reading, and lasts until `protect` is released.
std::optional<CompactNumeric> compact_view_of(SEXP x, Protect& protect);

}  // namespace quarvel::mutation
