/*
 * Checks that base still has the functions that the fast paths bypass, and that S3 dispatch would
 * still reach the expected default methods. The first call builds a profile from base and the
 * package's frozen list, and keeps it in the guard's environment with the body of as.list.default.
 * Each call then compares base's bindings with that profile, as.list.default with its references,
 * and the registered methods with the profile's. If no profile could be built, the next call tries
 * again.
 */
#include "native/guards/base_guard.h"

#include "native/guards/closures.h"
#include "native/guards/likeness.h"
#include "native/guards/profiles.h"
#include "native/guards/quosures.h"
#include "native/guards/routines.h"
#include "native/proofs/functions.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

// clang-format off
const r_support::LazySymbol BASE_PROFILE[] = {
    "is.data.frame", "anyDuplicated", "isTRUE", "identical", "eval", "getOption", "unique",
    "exists", "vapply", "lapply", "new.env", "as.list", "parent.frame", "suppressWarnings",
    "getExportedValue",
    "unique.default", "anyDuplicated.default", "as.list.default",
    "c", "$", "missing", "&&", "if", "return", "!", "is.null", ".Call", "attr<-", "attributes<-"};
// clang-format on

enum ProfilePosition { UniqueDefault = 15, AnyDuplicatedDefault, AsListDefault, FirstPrimitive };

// For a plain character vector or list, R's dispatch tries these before the default methods, so
// one of them would change what the bypassed code does.
const r_support::LazySymbol OVERRIDING_METHODS[] = {"unique.character", "anyDuplicated.character",
                                                    "as.list.list"};

void capture_base_profile(SEXP guard_env) {
  r_support::Protect protect;
  SEXP live = protect(build_profile(R_BaseEnv, BASE_PROFILE, value_of<"frozen">(guard_env)));
  // Both variables are defined together or not at all, so a `live` made here has the body that the
  // shallow comparison needs.
  if (live != R_NilValue && is_closure(VECTOR_ELT(live, AsListDefault))) {
    SEXP body = R_ClosureBody(VECTOR_ELT(live, AsListDefault));
    define_all(guard_env,
               {{r_support::symbol<"live">(), live}, {r_support::symbol<"as_list_body">(), body}});
  }
  protect.release();
}

// Shallow compares the body with the one noted at capture, and the formals with the frozen copy.
// Deep compares the whole closure with the frozen copy. `live` is indexed without a test, so its
// shape must have been checked.
bool as_list_default_unchanged(SEXP guard_env, SEXP live, Depth depth) {
  SEXP frozen = value_of<"frozen">(guard_env);
  if (!is_list_of(frozen, std::ssize(BASE_PROFILE))) return false;
  SEXP method = VECTOR_ELT(live, AsListDefault);
  SEXP reference = VECTOR_ELT(frozen, AsListDefault);
  if (depth == Depth::Deep) return proofs::closures_equivalent(method, reference);
  return has_body(method, value_of<"as_list_body">(guard_env)) &&
         formals_equivalent(method, reference);
}

}  // namespace

bool base_guard(SEXP guard_env, SEXP quosure, Depth depth) {
  if (value_of<"live">(guard_env) == R_NilValue) capture_base_profile(guard_env);
  SEXP live = value_of<"live">(guard_env);
  // The order matters: the two later checks index `live`, so they must run only after
  // profile_is_bound has accepted it.
  return profile_is_bound(R_BaseEnv, BASE_PROFILE, live) &&
         as_list_default_unchanged(guard_env, live, depth) &&
         default_methods_unchanged(live, quosure_env(quosure));
}

// Starts at position 18, `c`, and so covers the last 11 of the 29 entries.
bool base_primitives_unchanged(SEXP profile) {
  return profile_is_bound(R_BaseEnv, BASE_PROFILE, profile, FirstPrimitive);
}

bool default_methods_unchanged(SEXP profile, SEXP caller) {
  SEXP table = base_methods_table();
  for (const R_xlen_t method : {UniqueDefault, AnyDuplicatedDefault, AsListDefault}) {
    // Base may bind the right function while another is registered for dispatch, so the table is
    // checked as well.
    if (!table_entry_is(table, BASE_PROFILE[method], VECTOR_ELT(profile, method))) return false;
  }
  return methods_absent_everywhere(caller, table, OVERRIDING_METHODS);
}

SEXP base_methods_table() { return value_of<".__S3MethodsTable__.">(R_BaseEnv); }

// Returns the profile without storing it, so `live` is not affected.
SEXP C_quarvel_probe_base_profile(SEXP frozen) {
  return build_profile(R_BaseEnv, BASE_PROFILE, frozen);
}

SEXP C_quarvel_probe_base_guard(SEXP guard_env, SEXP quosure) {
  return r_support::r_flag(base_guard(guard_env, quosure, Depth::Shallow));
}

SEXP C_quarvel_probe_base_guard_deep(SEXP guard_env, SEXP quosure) {
  return r_support::r_flag(base_guard(guard_env, quosure, Depth::Deep));
}

}  // namespace quarvel::guards
