// What the package captures about vctrs, so that native code can stand in for list_unchop() and for
// `names<-` on Stata's numeric columns.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "native/proofs/dependencies.h"
#include "native/proofs/numeric_dependencies.h"
#include "rapi/r.h"

namespace quarvel::proofs {

enum class Combine {
  Vctrs,
  Package,
  Methods,
  Primitives,
  Class,
  Storage,
  VctrsVersion,
  VctrsTable,
  BaseTable,
  ValidationFunctions,
  Callees,
  Count
};
using CombineState = Record<Combine>;

// The state that the proofs take, from the captured one, which lacks the two tables of S3 methods.
// R's NULL if that is malformed.
SEXP complete_combine_state(SEXP captured);

// Nothing unless `list` is a complete state.
std::optional<CombineState> as_combine_state(SEXP list);

// Whether naming the result of a numeric helper in `frame` reaches vctrs' own method, unchanged.
bool double_combine_frame_proof(SEXP frame, NumericPath path);

// Whether `unchop`, given plain Stata double columns, would run only the captured code.
bool combine_dependencies_unchanged(CombineState state, SEXP unchop);

// What `result <- vctrs::list_unchop(...)` would call in `frame`, or R_UnboundValue.
SEXP assigned_unchop(SEXP frame, CombineState state);

// Whether `frame` sees the captured `$`.
bool sees_captured_dollar(SEXP frame, CombineState state);

}  // namespace quarvel::proofs
