// Which of the package's R helpers is running, and what its state environments hold.
#pragma once

#include <initializer_list>

#include "rapi/r.h"

namespace quarvel::proofs {

// Whether `frame` is that of the function that made the .Call, and that function is equivalent to
// `expected`. It asks the closure that numeric_entry_state() made, and runs no other R code.
bool numeric_helper_entry_unchanged(SEXP frame, SEXP expected);

// From list(sys.function, .Internal), the `entry` of `.numeric_helper_state`. R's NULL from
// anything else.
SEXP numeric_entry_state(SEXP pair);

// A sealed environment that holds nothing but `.Internal`, for a sys.function() that cannot be
// masked.
SEXP sealed_internal_environment(SEXP internal);

// Evaluates the arguments that a native path has read ahead, as the helper's R code would have.
void force_arguments(SEXP frame, std::initializer_list<SEXP> symbols);

// Leaves `name` in the frame as `for (name in names)` would.
void finish_loop_over(SEXP names, SEXP frame);

// Of the environments that new.env() makes.
inline constexpr int DEFAULT_ENVIRONMENT_SIZE = 29;

// Whether the byte code of `function() vector("list", 1L)` ignores a `vector` that masks base's.
bool inlines_base_functions(SEXP probe);

// The `dependencies` of a state environment, or R's NULL.
SEXP state_dependencies(SEXP state);

// What `source` resolves to from `env`, or R_UnboundValue.
SEXP state_source(SEXP env);

// The `.numeric_helper_state` that `env` sees, or R_UnboundValue.
SEXP numeric_helper_state(SEXP env);

// Whether `env` sees a `.metadata_state` that has been given its dependencies.
bool metadata_state_ready(SEXP env);

}  // namespace quarvel::proofs
