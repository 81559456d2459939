// Whether a bracket assignment from a caller's environment would run the expected R code: `x` is
// no variable there, the snapshots and primitives are unchanged, and dispatch is as expected.
#pragma once

#include "native/guards/s3_guard.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::guards {

// Compares everything that the snapshots recorded.
bool bracket_public_guard_full(SEXP guard_env, SEXP caller);

// Compares only the snapshots' closures themselves.
bool bracket_public_guard_quick(SEXP guard_env, SEXP caller);

struct BracketGuardBindings {
  SEXP snapshots;
  S3Dispatch dispatch;
  SEXP primitives;
  SEXP length_method;
};

// What the guard environment holds now, protected against R code that rebinds it.
BracketGuardBindings capture_bracket_guard_bindings(SEXP guard_env, r_support::Protect& protect);

// The quick guard, on such a capture.
bool bracket_public_guard_captured(const BracketGuardBindings& captured, SEXP caller);

}  // namespace quarvel::guards
