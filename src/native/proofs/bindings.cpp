/*
 * Reads bindings by asking for their kind first and fetching a value only when that cannot run R
 * code. Lookups along a chain share one walk, which stops at the first binding of any kind.
 * Resolution repeats that walk for each unforced promise, moving to the promise's own environment
 * and drawing on one shared budget.
 */
#include "native/proofs/bindings.h"

namespace quarvel::proofs {
namespace {

bool is_readable(R_BindingType_t kind) {
  return kind == R_BindingTypeValue || kind == R_BindingTypeForced;
}

struct Binding {
  R_BindingType_t kind = R_BindingTypeUnbound;
  SEXP env = R_NilValue;
  int environments_visited = 0;
};

// An active or unforced binding also ends the walk, so it hides a readable one further up. With no
// binding, `env` tells a finished walk (R_EmptyEnv) from an abandoned one (R's NULL).
Binding first_binding(SEXP symbol, SEXP env, ChainRules rules) {
  Binding found;
  found.env = walk_chain(env, rules, [&](SEXP candidate) {
    ++found.environments_visited;
    found.kind = R_GetBindingType(symbol, candidate);
    return found.kind != R_BindingTypeUnbound;
  });
  return found;
}

// `...`, `..1` and the like are not looked up by name.
bool names_a_variable(SEXP symbol) {
  return symbol != R_MissingArg && symbol != R_UnboundValue &&
         !r_support::text_of(PRINTNAME(symbol)).starts_with("..");
}

}  // namespace

SEXP held_value(SEXP env, SEXP symbol, SEXP fallback) {
  const bool holds = r_support::has_type(env, ENVSXP) && is_readable(R_GetBindingType(symbol, env));
  return holds ? R_getVar(symbol, env, FALSE) : fallback;
}

SEXP binding_value_in(SEXP env, SEXP symbol) {
  return is_plain_environment(env) ? held_value(env, symbol, R_UnboundValue) : R_UnboundValue;
}

bool binding_absent(SEXP env, SEXP symbol) {
  return is_plain_environment(env) && R_GetBindingType(symbol, env) == R_BindingTypeUnbound;
}

bool binding_absent_unlocked(SEXP env, SEXP symbol) {
  // The empty environment takes no bindings, though it is not locked.
  return binding_absent(env, symbol) && env != R_EmptyEnv && !R_EnvironmentIsLocked(env);
}

bool binding_writable(SEXP env, SEXP symbol) {
  // An unforced or active binding is neither readable nor absent, so it counts as not writable.
  if (binding_value_in(env, symbol) == R_UnboundValue) return binding_absent_unlocked(env, symbol);
  return !R_EnvironmentIsLocked(env) && !R_BindingIsLocked(symbol, env);
}

SEXP s3_methods_table(SEXP name_space) {
  return binding_value_in(name_space, r_support::symbol<".__S3MethodsTable__.">());
}

SEXP lookup_function_binding(SEXP symbol, SEXP env) {
  const Binding found = first_binding(symbol, env, {});
  return is_readable(found.kind) ? R_getVar(symbol, found.env, FALSE) : R_UnboundValue;
}

bool symbol_unbound_in_chain(SEXP env, SEXP symbol) {
  // An abandoned walk proves nothing and gives false.
  return first_binding(symbol, env, {.skips_search_path = true}).env == R_EmptyEnv;
}

Resolution resolve(SEXP symbol, SEXP env, ResolutionLimits limits) {
  SEXP expression = symbol;
  while (r_support::has_type(expression, SYMSXP)) {
    if (!names_a_variable(expression)) return {};
    const Binding found = first_binding(expression, env, {limits.environments});
    if (is_readable(found.kind)) return {R_getVar(expression, found.env, FALSE)};
    // With a limit of 16, sixteen promises are followed and the next gives nothing.
    if (found.kind != R_BindingTypeDelayed || limits.promises-- == 0) return {};
    // With 16 environments allowed and a promise found in the third, 13 remain.
    limits.environments -= found.environments_visited;
    // Must precede the next line, which overwrites the symbol being asked about.
    env = R_DelayedBindingEnvironment(expression, found.env);
    expression = R_DelayedBindingExpression(expression, found.env);
  }
  if (r_support::has_type(expression, LANGSXP)) return {.call = expression, .call_env = env};
  return {expression};
}

}  // namespace quarvel::proofs
