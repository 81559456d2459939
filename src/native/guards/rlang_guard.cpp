// The rlang functions with which the package's verbs take quosures apart.
#include "native/guards/lookups.h"
#include "native/guards/profiles.h"
#include "native/guards/routines.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

const r_support::LazySymbol RLANG_PROFILE[] = {"is_bool",     "is_formula",   "is_quosure",
                                               "quo_get_env", "quo_get_expr", "quo_is_missing"};

// This guard alone forces promises, so that the namespace can be loaded on first use.
SEXP forced_value(SEXP env, SEXP symbol) {
  // R_getVarEx raises an error for a binding that holds the missing argument, so that case is
  // answered with R's NULL beforehand. The FALSE below keeps the search to `env` itself, without
  // its parents.
  if (!is_environment(env) || R_GetBindingType(symbol, env) == R_BindingTypeMissing) {
    return R_NilValue;
  }
  return R_getVarEx(symbol, env, FALSE, R_NilValue);
}

// While `live` is NULL, the functions are compared with `frozen` and the resulting list is stored
// in the guard environment. Later calls find it there and only compare addresses. Each value is
// protected at once, because forcing the next promise can run R code and collect garbage.
bool rlang_guard_holds(SEXP guard_env, r_support::Protect& protect) {
  SEXP rlang = protect(forced_value(guard_env, r_support::symbol<"namespace">()));
  if (!is_environment(rlang)) return false;
  SEXP live = protect(forced_value(guard_env, r_support::symbol<"live">()));
  if (live == R_NilValue) {
    SEXP frozen = protect(forced_value(guard_env, r_support::symbol<"frozen">()));
    live = protect(build_profile(rlang, RLANG_PROFILE, frozen));
    if (live == R_NilValue || !define_all(guard_env, {{r_support::symbol<"live">(), live}}))
      return false;
  }
  return profile_is_bound(rlang, RLANG_PROFILE, live);
}

}  // namespace

// Compares afresh on each call and stores nothing, unlike the guard, which keeps its list under
// `live`.
SEXP C_quarvel_probe_rlang_profile(SEXP rlang, SEXP frozen) {
  return build_profile(rlang, RLANG_PROFILE, frozen);
}

SEXP C_quarvel_probe_rlang_guard(SEXP guard_env) {
  r_support::Protect protect;
  return r_support::r_flag(protect.release(rlang_guard_holds(guard_env, protect)));
}

}  // namespace quarvel::guards
