// The 58 public closures that generate and replace bypass.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// Whether `expected` holds the formals of each, as plain values.
bool are_plain_formals(SEXP expected);

// Whether they are bound as captured, have the expected formals, and are accepted.
bool bypassed_closures_hold(SEXP guard_env);

struct FusedGuardEnvs {
  SEXP base;
  SEXP bypassed;
  SEXP vctrs;
};

// That, with the base profile, the calling frame's arithmetic and the dispatch from a quosure's
// environment: all that a whole-column replace relies on but for `+` itself.
bool public_fused_guard(const FusedGuardEnvs& envs, SEXP quosure, SEXP dependencies);

}  // namespace quarvel::guards
