/*
 * Checks that the listed closures are still bound with the bodies and environments captured from
 * them and with the formals expected of them. The capture routine stores `bodies` and
 * `closure_envs` in the guard environment, where bypassed_closures_hold finds them beside `envs`,
 * `labels`, `live` and `expected`. These lists are parallel: one position means the same closure
 * in each. The fused guard adds the base profile, the scalar dependencies and the S3 methods as
 * seen from the quosure's environment.
 */
#include "native/guards/bypassed_closures.h"

#include "native/guards/base_guard.h"
#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/likeness.h"
#include "native/guards/quosures.h"
#include "native/guards/routines.h"
#include "native/guards/s3_guard.h"
#include "native/guards/vctrs_guard.h"
#include "native/proofs/arithmetic_dependencies.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t COUNT = 58;
// Counted from zero, so this is the 51st closure of `live`; base's methods table must hold that
// very object as `names<-.vctrs_vctr`.
constexpr R_xlen_t SET_NAMES_POSITION = 50;

// is_list_of comes before VECTOR_ELT, which needs a list that reaches position 50. The methods of
// SHAPE_METHODS must be absent, because one of them would change the dispatch.
bool base_methods_unchanged(const FusedGuardEnvs& envs, SEXP caller) {
  SEXP base_profile = value_of<"live">(envs.base);
  SEXP closures = value_of<"live">(envs.bypassed);
  SEXP table = base_methods_table();
  return base_primitives_unchanged(base_profile) &&
         default_methods_unchanged(base_profile, caller) && is_list_of(closures, COUNT) &&
         is_bound_to(table, r_support::symbol<"names<-.vctrs_vctr">(),
                     VECTOR_ELT(closures, SET_NAMES_POSITION)) &&
         methods_absent_everywhere(caller, table, SHAPE_METHODS);
}

// One method must be absent and another present: a `vec_arith.dta_numeric.double` would take over
// the arithmetic, while the proxy method has to be registered.
bool vctrs_methods_unchanged(SEXP vctrs_env, SEXP caller) {
  SEXP table = value_of<".__S3MethodsTable__.">(value_of<"proxy_namespace">(vctrs_env));
  return method_absent_everywhere(caller, table,
                                  r_support::symbol<"vec_arith.dta_numeric.double">()) &&
         registered_proxy_method(vctrs_env).has_value();
}

}  // namespace

bool are_plain_formals(SEXP expected) {
  return is_list_of(expected, COUNT) && all_positions(COUNT, [&](R_xlen_t i) {
           return is_plain_value_tree(VECTOR_ELT(expected, i));
         });
}

bool bypassed_closures_hold(SEXP guard_env) {
  const auto named = NamedClosures::read(guard_env);
  SEXP expected = value_of<"expected">(guard_env);
  SEXP bodies = value_of<"bodies">(guard_env);
  SEXP environments = value_of<"closure_envs">(guard_env);
  const auto is_unchanged = [&](R_xlen_t i) {
    return named.is_bound_with(i, bodies, environments) &&
           has_plain_formals(named.closure(i), VECTOR_ELT(expected, i));
  };
  // The lengths are settled before any position is read: a `bodies` of 57 elements fails here and
  // not in VECTOR_ELT at position 57.
  return named.has_length(COUNT) && is_list_of(expected, COUNT) && is_list_of(bodies, COUNT) &&
         is_list_of(environments, COUNT) && all_positions(COUNT, is_unchanged) &&
         accepts_bypassed_closures(guard_env);
}

bool public_fused_guard(const FusedGuardEnvs& envs, SEXP quosure, SEXP dependencies) {
  if (!is_environment(envs.bypassed) || !is_environment(envs.vctrs)) return false;
  const bool has_profile = value_of<"live">(envs.base) != R_NilValue;
  // base_guard is skipped once `live` holds a profile; base_methods_unchanged compares base in
  // either case.
  return (has_profile || base_guard(envs.base, quosure, Depth::Shallow)) &&
         bypassed_closures_hold(envs.bypassed) &&
         proofs::scalar_public_dependencies_unchanged(dependencies, envs.bypassed) &&
         base_methods_unchanged(envs, quosure_env(quosure)) &&
         vctrs_methods_unchanged(envs.vctrs, quosure_env(quosure));
}

// The tests come before define_all, so a failed one stores nothing. Formals are not captured,
// since `expected` already gives them.
SEXP C_quarvel_probe_public48_capture(SEXP guard_env) {
  const auto named = NamedClosures::read(guard_env);
  if (!named.has_length(COUNT) || !are_plain_formals(value_of<"expected">(guard_env)) ||
      !all_positions(COUNT, [&](R_xlen_t i) { return named.is_bound(i); })) {
    return r_support::r_flag(false);
  }
  r_support::Protect protect;
  const bool defined = define_all(
      guard_env,
      {{r_support::symbol<"bodies">(), protect(map_list(named.live, R_ClosureBody))},
       {r_support::symbol<"closure_envs">(), protect(map_list(named.live, R_ClosureEnv))}});
  return r_support::r_flag(protect.release(defined));
}

SEXP C_quarvel_probe_public48_guard(SEXP guard_env) {
  return r_support::r_flag(bypassed_closures_hold(guard_env));
}

SEXP C_quarvel_probe_public_fused_guard(SEXP base_env, SEXP bypassed_env, SEXP vctrs_env,
                                        SEXP quosure, SEXP dependencies) {
  return r_support::r_flag(
      public_fused_guard({base_env, bypassed_env, vctrs_env}, quosure, dependencies));
}

}  // namespace quarvel::guards
