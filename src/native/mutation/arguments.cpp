/*
 * Tests and reads arguments by looking at objects and bindings, never by evaluating them.
 * peek_binding() follows a promise to its expression, and a symbol on to its variable.
 */
#include "native/mutation/arguments.h"

#include <cmath>

#include "native/proofs/bindings.h"
#include "native/support/objects.h"

namespace quarvel::mutation {
namespace {

bool is_bare(SEXP x) { return !ALTREP(x) && !ANY_ATTRIB(x); }

SEXP peek_variable(SEXP name, SEXP env) {
  // Names such as ..1 stand for elements of `...`, not for a variable to be found along the chain.
  if (r_support::text_of(PRINTNAME(name)).starts_with("..")) return R_UnboundValue;
  const auto binds = [&](SEXP frame) { return !proofs::binding_absent(frame, name); };
  SEXP frame = proofs::walk_chain(env, {proofs::ChainRules::ANY_LENGTH}, binds);
  return proofs::binding_value_in(frame, name);
}

}  // namespace

bool is_bare_vector(SEXP x) { return is_number_vector(x) && is_bare(x); }

bool is_bare_scalar(SEXP x) {
  return (TYPEOF(x) == STRSXP || TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) && is_bare(x) &&
         XLENGTH(x) == 1;
}

bool is_bare_flag(SEXP x) { return is_bare(x) && r_support::is_one_flag(x); }

std::optional<R_xlen_t> as_length(double x) {
  // The negated form also refuses NaN, which fails every comparison. So 3 gives 3, while 2.5 and
  // -1 give nothing.
  if (!(x >= 0 && x <= static_cast<double>(R_XLEN_T_MAX)) || std::trunc(x) != x) {
    return std::nullopt;
  }
  return static_cast<R_xlen_t>(x);
}

SEXP peek_binding(SEXP env, SEXP name) {
  if (R_GetBindingType(name, env) != R_BindingTypeDelayed) {
    return proofs::held_value(env, name, R_UnboundValue);
  }
  SEXP expression = R_DelayedBindingExpression(name, env);
  // A call comes back unevaluated, so callers must check the type.
  if (TYPEOF(expression) != SYMSXP) return expression;
  return peek_variable(expression, R_DelayedBindingEnvironment(name, env));
}

}  // namespace quarvel::mutation
