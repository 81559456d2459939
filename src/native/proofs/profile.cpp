/*
 * Keeps copies of a list of functions in an external pointer, so that later proofs can compare a
 * live function with the copy taken earlier. The pointer protects both the original list, by which
 * is_profile_of() recognises it, and the copies, which captured_function() hands out by position.
 */
#include "native/proofs/profile.h"

#include "native/proofs/diagnostics.h"
#include "native/proofs/functions.h"

namespace quarvel::proofs {
namespace {

// The list that a profile keeps alive.
enum Kept { Functions, Captures, KeptCount };

SEXP profile_tag() { return r_support::symbol<"quarvel.expected.numeric.profile">(); }

// A profile that was saved and read back has lost its address.
bool is_profile(SEXP x) {
  return r_support::has_type(x, EXTPTRSXP) && R_ExternalPtrTag(x) == profile_tag() &&
         R_ExternalPtrAddr(x) != nullptr;
}

SEXP kept(SEXP profile, Kept what) { return VECTOR_ELT(R_ExternalPtrProtected(profile), what); }

bool can_capture(SEXP function) {
  // A function that does not match even itself within the budget could never match its copy.
  // Closures must be compiled as well.
  return closures_match(function, function, LONG_SOURCE) &&
         (is_primitive(function) || is_compiled(function));
}

// A copy that later changes to the closure, even in place, do not reach.
SEXP capture(SEXP function) {
  if (is_primitive(function)) return function;
  r_support::Protect protect;
  // The formals are duplicated because they can be changed in place, while the body is shared. The
  // new closure carries none of the function's attributes, so closure_matches_capture() tests
  // those on the live function.
  SEXP formals = protect(Rf_duplicate(R_ClosureFormals(function)));
  return protect.release(R_mkClosure(formals, R_ClosureBody(function), R_ClosureEnv(function)));
}

bool closure_matches_capture(SEXP function, SEXP captured) {
  Budget budget(LONG_SOURCE);
  return same_enclosure(function, captured) && has_only_source_references(function) &&
         formals_equal(R_ClosureFormals(function), R_ClosureFormals(captured), budget) &&
         language_equivalent(R_ClosureBody(function), R_ClosureBody(captured));
}

}  // namespace

SEXP capture_profile(SEXP functions, R_xlen_t count) {
  // All or nothing: one function that cannot be captured means no profile. The list must have at
  // least `count` elements.
  for (R_xlen_t i = 0; i < count; ++i) {
    if (!can_capture(VECTOR_ELT(functions, i))) return R_NilValue;
  }
  r_support::Protect protect;
  SEXP captures = protect(Rf_allocVector(VECSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    SET_VECTOR_ELT(captures, i, capture(VECTOR_ELT(functions, i)));
  }
  SEXP kept_alive = protect(Rf_allocVector(VECSXP, KeptCount));
  SET_VECTOR_ELT(kept_alive, Functions, functions);
  SET_VECTOR_ELT(kept_alive, Captures, captures);
  // The address only marks the profile as live. What keeps the copies from being collected is the
  // protected list.
  return protect.release(R_MakeExternalPtr(captures, profile_tag(), kept_alive));
}

bool is_profile_of(SEXP profile, SEXP functions, R_xlen_t count) {
  // The list is compared by address, so an equal list built anew does not match.
  return is_profile(profile) && kept(profile, Functions) == functions &&
         XLENGTH(kept(profile, Captures)) == count;
}

SEXP captured_function(SEXP profile, R_xlen_t index) {
  if (!is_profile(profile)) return R_NilValue;
  SEXP captures = kept(profile, Captures);
  return index >= 0 && index < XLENGTH(captures) ? VECTOR_ELT(captures, index) : R_NilValue;
}

bool function_matches_capture(SEXP function, SEXP captured) {
  if (!same_primitive(function, captured) && !closure_matches_capture(function, captured)) {
    return false;
  }
  // A closure is counted twice, here and as a closure, and a primitive once.
  profile_matches.add(ProfileMatch::Functions);
  if (is_closure(function)) profile_matches.add(ProfileMatch::Closures);
  return true;
}

}  // namespace quarvel::proofs
