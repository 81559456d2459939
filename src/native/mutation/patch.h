// Patching a vector itself, whoever else refers to it. Every row and value is checked before the
// first write, and a write that is interrupted is rolled back.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::mutation {

// A copy that is thrown away on failure needs no journal. Compact cells get one regardless.
enum class Journaling : bool { Off, On };

// Answers whether it wrote compact cells.
bool patch_column(SEXP column, SEXP rows, SEXP values, Journaling journaling);

// An ALTREP vector of a class whose storage the library does not write.
bool is_foreign_altrep(SEXP x);

// An ordinary vector of x's type, length and attributes; unfilled unless `copy_values`.
SEXP copy_generic_altrep(SEXP x, bool copy_values);

}  // namespace quarvel::mutation
