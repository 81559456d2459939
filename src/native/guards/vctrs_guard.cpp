/*
 * Checks that two functions, vctrs' size function and the registered proxy method, still match
 * frozen copies. The first success stores both functions and their bodies in the guard
 * environment, and later calls compare with these instead of repeating the full comparison. The
 * deep variant neither reads nor writes that store.
 */
#include "native/guards/vctrs_guard.h"

#include "native/guards/closures.h"
#include "native/guards/likeness.h"
#include "native/guards/routines.h"

namespace quarvel::guards {
namespace {

// The names under which the guard environment holds what it knows of one function.
struct Watched {
  r_support::LazySymbol source;
  r_support::LazySymbol code;
  r_support::LazySymbol live;
  r_support::LazySymbol body;

  // The full comparison, against the frozen source and code.
  bool matches_frozen(SEXP guard_env, SEXP function) const {
    return frozen_closure_matches(function, held_value(guard_env, source),
                                  held_value(guard_env, code), InnerClosures::Same);
  }

  // The address of the function alone would not do, because a closure can be given another body or
  // other formals in place. The body is therefore compared with the stored one and the formals
  // with the frozen code.
  bool matches_cached(SEXP guard_env, SEXP function) const {
    return function == held_value(guard_env, live) &&
           has_body(function, held_value(guard_env, body)) &&
           formals_equivalent(function, held_value(guard_env, code));
  }
};

const Watched SIZE = {"frozen_source", "frozen_code", "size_live", "size_body"};
const Watched PROXY = {"proxy_source", "proxy_code", "proxy_live", "proxy_body"};

bool vctrs_guard_holds(SEXP guard_env, bool deep) {
  const auto proxy = registered_proxy_method(guard_env);
  if (!proxy) return false;
  SEXP size = value_of<"vec_size">(value_of<"namespace">(guard_env));
  // The entry for the size function stands for all four, as they are defined together below. If it
  // is there, the cached answer is final: a mismatch does not fall back to the frozen copies.
  if (!deep && held_value(guard_env, SIZE.live) != R_NilValue) {
    return SIZE.matches_cached(guard_env, size) && PROXY.matches_cached(guard_env, *proxy);
  }
  if (!SIZE.matches_frozen(guard_env, size) || !PROXY.matches_frozen(guard_env, *proxy)) {
    return false;
  }
  // Reached only when both functions match their frozen copies, so nothing unverified gets stored.
  // If the entries can't be defined, the guard fails.
  return deep || define_all(guard_env, {{SIZE.live, size},
                                        {SIZE.body, R_ClosureBody(size)},
                                        {PROXY.live, *proxy},
                                        {PROXY.body, R_ClosureBody(*proxy)}});
}

}  // namespace

std::optional<SEXP> registered_proxy_method(SEXP guard_env) {
  SEXP name = r_support::symbol<"vec_proxy.dta_numeric">();
  SEXP name_space = value_of<"proxy_namespace">(guard_env);
  SEXP table = value_of<"proxy_table">(guard_env);
  SEXP method = held_value(table, name);
  // A method in the global environment counts as a disagreement even if it is the same function.
  const bool agree = is_environment(name_space) && is_environment(table) &&
                     is_unbound(R_GlobalEnv, name) && held_value(name_space, name) == method;
  return agree ? std::optional(method) : std::nullopt;
}

SEXP C_quarvel_probe_vctrs_size_guard(SEXP guard_env) {
  return r_support::r_flag(vctrs_guard_holds(guard_env, false));
}

SEXP C_quarvel_probe_vctrs_size_guard_deep(SEXP guard_env) {
  return r_support::r_flag(vctrs_guard_holds(guard_env, true));
}

}  // namespace quarvel::guards
