// How the guards compare live closures with reference copies, within fixed budgets. Every argument
// may be any R object.
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <optional>

#include "rapi/r.h"

namespace quarvel::guards {

// identical() as it is by default: byte code and source references aside.
inline bool is_identical(SEXP a, SEXP b) { return R_compute_identical(a, b, IDENT_USE_CLOENV); }

// Closures with one environment and equal formals.
bool formals_equivalent(SEXP f, SEXP g);

// Whether two closures have equal formals and, if asked, both hold equal sources in their byte
// code.
bool declared_alike(SEXP live, SEXP compiled, bool with_sources);

// What two closures inside the code that is compared must be.
enum class InnerClosures { Equal, Same };

// Whether `live` is self-contained, is identical to `source` and has the byte code of `compiled`.
bool frozen_closure_matches(SEXP live, SEXP source, SEXP compiled, InnerClosures inner);

// A small value with no attributes, closures or byte code anywhere in it.
bool is_plain_value_tree(SEXP x);

// Whether the formals of a closure are such a value, and identical to `expected`.
bool has_plain_formals(SEXP closure, SEXP expected);

// Whether the formals, sources, bodies and wholes of two closures are equal but for their source
// files. Nothing when they are not both simple closures of one environment.
std::optional<std::array<bool, 4>> compare_closure_parts(SEXP a, SEXP b);

// Whether two such closures are compiled, and equal as wholes.
bool wrapper_closure_matches(SEXP a, SEXP b);

}  // namespace quarvel::guards
