/*
 * Bridges R's .Call interface and the proof functions. The routines check here just the arguments
 * that they read themselves, hand the others on as they came, and turn a bool into an R logical
 * with r_flag(). Some work on the environment that R is currently evaluating in, so it matters
 * which R function makes the .Call. The table at the end and the declarations in routines.h expand
 * the same routines.def, so a routine's name and parameters must agree in both places.
 */
#include "native/proofs/routines.h"

#include "native/proofs/arithmetic_dependencies.h"
#include "native/proofs/attribute_plan.h"
#include "native/proofs/capture.h"
#include "native/proofs/combine.h"
#include "native/proofs/combine_state.h"
#include "native/proofs/doubles.h"
#include "native/proofs/functions.h"
#include "native/proofs/helper_frames.h"
#include "native/proofs/mask.h"
#include "native/proofs/numeric_helpers.h"
#include "native/proofs/profile.h"
#include "native/proofs/size_gate.h"
#include "native/support/protect.h"

namespace quarvel::proofs {
namespace {

// Rf_asLogical() gives NA_LOGICAL for NA, which differs from TRUE, so NA counts as false.
bool is_true(SEXP flag) { return Rf_asLogical(flag) == TRUE; }

}  // namespace

SEXP C_quarvel_test_numeric_old_proof(SEXP a, SEXP b) {
  return r_support::r_flag(closures_equivalent(a, b));
}

SEXP C_quarvel_expected_numeric_profile(SEXP functions, SEXP count) {
  constexpr int MAX_FUNCTIONS = 128;
  if (!r_support::is_ordinary(functions, VECSXP) || !r_support::is_plain(count, INTSXP, 1))
    return R_NilValue;
  const int wanted = INTEGER_ELT(count, 0);
  // NA_integer_ is the smallest int and fails the first test. A count of 6 for a list of 5 is
  // declined, not shortened, because the capture reads that many elements.
  if (wanted < 1 || wanted > MAX_FUNCTIONS || wanted > XLENGTH(functions)) return R_NilValue;
  return capture_profile(functions, wanted);
}

SEXP C_quarvel_test_numeric_proof(SEXP value, SEXP profile, SEXP index) {
  if (!r_support::is_ordinary(index, INTSXP, 1)) return r_support::r_flag(false);
  // Widened before the subtraction, since NA_integer_ minus 1 would overflow an int. R's index 1
  // becomes entry 0, while 0 and NA become negative, for which captured_function() has no entry
  // and gives R's NULL.
  SEXP captured = captured_function(profile, R_xlen_t{INTEGER_ELT(index, 0)} - 1);
  return r_support::r_flag(function_matches_capture(value, captured));
}

SEXP C_quarvel_metadata_execution_profile(SEXP f) {
  return r_support::r_flag(inlines_base_functions(f));
}

SEXP C_quarvel_numeric_entry_state(SEXP pair) { return numeric_entry_state(pair); }

SEXP C_quarvel_metadata_dependencies_unchanged(SEXP env, SEXP dependencies) {
  return r_support::r_flag(
      attribute_plan_dependencies_unchanged(env, dependencies, AttributeMode::Plan));
}

SEXP C_quarvel_canonical_attribute_plan(SEXP source, SEXP state) {
  return r_support::r_flag(canonical_attribute_plan(source, state));
}

SEXP C_quarvel_double_combine_dependencies(SEXP captured) {
  return complete_combine_state(captured);
}

SEXP C_quarvel_try_combine_double(SEXP pieces, SEXP indices, SEXP unchop, SEXP state,
                                  SEXP plan_dependencies) {
  return try_combine_double(pieces, indices, unchop, state, plan_dependencies);
}

SEXP C_quarvel_combine_double_into_current(SEXP masked, SEXP combine_state, SEXP plan_state) {
  // The order matters: `masked` is read as a flag, and the combining begun, only after its type
  // and shape have been checked. Otherwise the answer is FALSE and nothing has been attempted.
  return r_support::r_flag(r_support::is_plain(masked, LGLSXP) && r_support::is_one_flag(masked) &&
                           combine_double_into_current(is_true(masked), combine_state, plan_state));
}

SEXP C_quarvel_scalar_arithmetic(SEXP x, SEXP y, SEXP env, SEXP declared, SEXP captured) {
  return scalar_arithmetic(x, y, env, declared, captured);
}

SEXP C_quarvel_computed_numeric(SEXP result, SEXP env, SEXP declared, SEXP primitives) {
  return computed_numeric(result, env, declared, primitives);
}

SEXP C_quarvel_construct_double(SEXP x, SEXP env, SEXP functions) {
  return construct_double(x, env, functions);
}

SEXP C_quarvel_double_fits(SEXP doubles, SEXP env, SEXP functions) {
  return double_fits(doubles, env, functions);
}

SEXP C_quarvel_construct_numeric_trusted(SEXP values, SEXP codes, SEXP storage, SEXP temporal) {
  return construct_numeric_trusted(values, codes, storage, temporal);
}

SEXP C_quarvel_test_numeric_size_gate(SEXP bits) {
  // The gate looks up the helper's variables by name in the current environment, so the .Call must
  // come from the frame that holds them. INTEGER_ELT() is reached only once `bits` is known to be
  // one integer.
  return r_support::r_flag(
      r_support::is_ordinary(bits, INTSXP, 1) &&
      numeric_size_gate(R_GetCurrentEnv(), static_cast<unsigned>(INTEGER_ELT(bits, 0))));
}

SEXP C_quarvel_try_mask_bindings(SEXP frame, SEXP parent, SEXP dependencies) {
  // Decided before `frame` is replaced below, or the NULL that asks for publishing would be lost.
  // With both arguments NULL the caller gets a flag; with only `frame` NULL the current
  // environment still serves as the frame, but the mask itself is returned.
  const bool publish = frame == R_NilValue && parent == R_NilValue;
  if (frame == R_NilValue) frame = R_GetCurrentEnv();
  SEXP mask = try_mask_bindings(frame, parent, dependencies, publish);
  return publish ? r_support::r_flag(mask != R_NilValue) : mask;
}

SEXP C_quarvel_capture_branch_frame() { return R_GetCurrentEnv(); }

// Evaluates `branch(condition, yes, no)` in `frame`. A special primitive receives its arguments
// unevaluated, so with `if` as the branch only the chosen one of `yes` and `no` is evaluated.
// Arguments of the wrong type raise an R error here instead of declining.
SEXP C_quarvel_select_branch(SEXP frame, SEXP branch) {
  if (!r_support::has_type(frame, ENVSXP) || !r_support::has_type(branch, SPECIALSXP)) {
    Rf_error("invalid native admission branch frame");
  }
  r_support::Protect protect;
  // The new call is reachable from nowhere else, so it must stay protected while Rf_eval()
  // allocates.
  SEXP call = protect(Rf_lang4(branch, r_support::symbol<"condition">(), r_support::symbol<"yes">(),
                               r_support::symbol<"no">()));
  return protect.release(Rf_eval(call, frame));
}

SEXP C_quarvel_initial_capture_shell(SEXP dependencies) {
  return r_support::r_flag(capture_shell(dependencies));
}

SEXP C_quarvel_initial_capture_initial(SEXP dependencies) {
  return r_support::r_flag(capture_initial(dependencies));
}

r_support::RoutineTable routines() {
  // Static, so that the entries outlive this call.
  static const R_CallMethodDef ROUTINES[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/proofs/routines.def"
#undef ROUTINE
  };
  return ROUTINES;
}

}  // namespace quarvel::proofs
