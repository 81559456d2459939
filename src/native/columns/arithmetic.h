// Scalar arithmetic on whole columns. The results have no attributes; see recognisers.h for the
// operands that may take part and for labelling a result.
#pragma once

#include "core/columns/arithmetic.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

struct ArithmeticResult {
  SEXP column;  // R's NULL when declined
  stata::NumericKind kind;
};

// For a compact column that is neither empty nor temporal. The result is of `kind` if that holds
// it, else of the next storage that does without rounding a long; Double is an owned column.
ArithmeticResult compact_scalar_arithmetic(SEXP x, const columns::ScalarOperation& operation,
                                           stata::NumericKind kind);

// For an ordinary or owned double vector that is not empty: an owned column, else R's NULL.
SEXP double_scalar_arithmetic(SEXP x, const columns::ScalarOperation& operation);

}  // namespace quarvel::r_columns
