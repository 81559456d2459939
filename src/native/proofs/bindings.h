// Looking at R's bindings without running R code: no promise is forced and no active binding
// called. Only a value or a forced promise can be read. Every `env` may be any R object, and
// "nothing" is R_UnboundValue, which fails every test of type but the one for a symbol.
#pragma once

#include "native/proofs/plain.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// In one environment.

// What `symbol` holds in the environment itself, plain or not, or else `fallback`.
SEXP held_value(SEXP env, SEXP symbol, SEXP fallback = R_NilValue);

// What `symbol` holds in a plain environment itself, or nothing.
SEXP binding_value_in(SEXP env, SEXP symbol);

// Whether a plain environment has no binding of any kind for `symbol`.
bool binding_absent(SEXP env, SEXP symbol);

// Whether it could also be given one.
bool binding_absent_unlocked(SEXP env, SEXP symbol);

// Whether an unlocked plain environment lacks `symbol`, or holds a value there that is not locked.
bool binding_writable(SEXP env, SEXP symbol);

// The namespace's own table of registered S3 methods, or nothing.
SEXP s3_methods_table(SEXP name_space);

// Along a chain of environments.

struct ChainRules {
  // For walks that only the chain's end should stop. `parent.env<-` can make a chain a ring.
  static constexpr int ANY_LENGTH = 1 << 20;

  int max_environments = 16;
  bool skips_search_path = false;  // from the global environment straight to base
};

// The first environment from `env` upwards for which stops_at() holds. R_EmptyEnv when there is
// none, and R's NULL when the walk meets what is not a plain environment, or is too long.
template <class Stop>
SEXP walk_chain(SEXP env, ChainRules rules, Stop stops_at) {
  for (int visited = 0; env != R_EmptyEnv; ++visited) {
    if (visited == rules.max_environments || !is_plain_environment(env)) return R_NilValue;
    if (stops_at(env)) return env;
    env = rules.skips_search_path && env == R_GlobalEnv ? R_BaseEnv : R_ParentEnv(env);
  }
  return env;
}

// What the first binding within 16 environments holds, or nothing.
SEXP lookup_function_binding(SEXP symbol, SEXP env);

// Whether S3 dispatch from `env` finds no binding of `symbol`. Like it, skips the search path.
bool symbol_unbound_in_chain(SEXP env, SEXP symbol);

// Through unforced promises.

struct ResolutionLimits {
  int environments = ChainRules::ANY_LENGTH;  // looked into, in all
  int promises = ChainRules::ANY_LENGTH;
};

// Where a variable leads: to a value, to a call that evaluating it would run, or to nothing.
struct Resolution {
  SEXP value = R_UnboundValue;
  SEXP call = R_NilValue;
  SEXP call_env = R_NilValue;
};

// Follows `symbol` up from `env`, and from each unforced promise on into its expression.
Resolution resolve(SEXP symbol, SEXP env, ResolutionLimits limits);

inline SEXP resolve_binding_value(SEXP symbol, SEXP env) {
  return resolve(symbol, env, {.environments = 64}).value;
}

inline SEXP resolve_symbol_value(SEXP symbol, SEXP env) {
  return resolve(symbol, env, {.promises = 16}).value;
}

}  // namespace quarvel::proofs
