// Which attributes a generated column inherits is known in advance for a source that has just
// `stata.storage` and `class`, as long as the R code that would work it out is unchanged.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// The R helper that is bypassed: `.dta_attribute_plan`, or `.generate_attributes`.
enum class AttributeMode : unsigned { Plan = 1, Generate = 2 };

// Whether `env` still sees what that helper calls, and no method can take over unique().
bool attribute_plan_dependencies_unchanged(SEXP env, SEXP dependencies, AttributeMode mode);

// Whether the calling frame's `source` is canonical and the plan's dependencies are unchanged. With
// a `source` of R's NULL the caller must be the helper itself, and is given its result, `unknown`.
bool canonical_attribute_plan(SEXP source, SEXP state);

// Whether `source` holds just the attributes of a Stata double, and `env` still sees what
// `.generate_attributes` calls. With an `env` of R's NULL the caller must be that helper, and its
// own `source` is examined. `state` may also be the list of dependencies itself.
bool canonical_generate_attributes(SEXP source, SEXP env, SEXP state);

}  // namespace quarvel::proofs
