// The counters and switches of the proofs, the routines that report and set them, and probes that
// run one proof on its own.
#include "native/proofs/diagnostics.h"

#include "native/proofs/arithmetic_dependencies.h"
#include "native/proofs/routines.h"
#include "native/support/objects.h"
#include "native/support/plain.h"

namespace quarvel::proofs {
namespace {

// NA counts as no, so a reset needs a definite TRUE.
bool is_true(SEXP flag) { return Rf_asLogical(flag) == TRUE; }

}  // namespace

// The names go by position and so must keep the order of ProfileMatch's enumerators.
SEXP C_quarvel_numeric_proof_stats(SEXP reset) {
  return r_support::with_names(profile_matches.report(is_true(reset)), {"functions", "closures"});
}

// The proof runs in the environment of the R code that makes the call, so the same `captured` can
// give different answers from different places.
SEXP C_quarvel_probe_scalar_public_dependencies(SEXP captured) {
  return r_support::r_flag(scalar_public_dependencies_proof(R_GetCurrentEnv(), captured));
}

SEXP C_quarvel_probe_caller_plus(SEXP formula, SEXP captured) {
  return r_support::r_flag(caller_arithmetic_unchanged(formula, captured));
}

SEXP C_quarvel_attribute_plan_stats(SEXP reset) { return attribute_plans.report(is_true(reset)); }

SEXP C_quarvel_numeric_entry_stats(SEXP reset) {
  return r_support::with_names(numeric_entries.report(is_true(reset)),
                               {"construct", "computed", "scalar", "holds"});
}

// There are 4 helpers times 3 outcomes, so 12 names, grouped by helper: "computed.continue" is at
// position 1 * 3 + 2 = 5, counted from 0.
SEXP C_quarvel_numeric_size_stats(SEXP reset) {
  return r_support::with_names(
      gate_outcomes.report(is_true(reset)),
      {"scalar.small", "scalar.unknown", "scalar.continue", "computed.small", "computed.unknown",
       "computed.continue", "construct.small", "construct.unknown", "construct.continue",
       "holds.small", "holds.unknown", "holds.continue"});
}

// NULL reads the minimum and leaves it alone. NA is refused by the test for negative numbers,
// since NA_INTEGER is the lowest int.
SEXP C_quarvel_test_numeric_size_minimum(SEXP value) {
  if (value == R_NilValue) return Rf_ScalarInteger(size_minimum.get());
  if (!r_support::is_plain(value, INTSXP, 1) || INTEGER_ELT(value, 0) < 0) {
    Rf_error("size minimum must be a nonnegative integer");
  }
  return Rf_ScalarInteger(size_minimum.set(INTEGER_ELT(value, 0)));
}

// NULL only reads the mode. Anything but one integer becomes NA_INTEGER, which is negative, so the
// range check below turns it down too. Mode 2 sets InitialCapture and clears ShellCapture.
SEXP C_quarvel_initial_capture_mode(SEXP mode) {
  if (mode == R_NilValue) return Rf_ScalarInteger(capture_mode.get());
  const int bits = r_support::is_vector_of(mode, INTSXP, 1) ? INTEGER_ELT(mode, 0) : NA_INTEGER;
  if (bits < 0 || bits > BothCaptures) Rf_error("initial capture mode must be 0, 1, 2 or 3");
  return Rf_ScalarInteger(capture_mode.set(bits));
}

// These names also follow their enumeration, CaptureCounter; a new enumerator needs its name at
// the same place here.
SEXP C_quarvel_initial_capture_stats(SEXP reset) {
  return r_support::with_names(
      capture_counters.report(is_true(reset)),
      {"shell_attempts", "shell_admitted", "batch_attempts", "batch_admitted", "generations",
       "owned", "compact", "frame_decline", "dependency_decline", "shape_decline", "state_decline",
       "commit_decline", "last_dependency"});
}

}  // namespace quarvel::proofs
