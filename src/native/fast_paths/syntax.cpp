/*
 * Recognises the few shapes of expression and argument that a fast path can handle, by looking at
 * calls, symbols and promises without forcing them. Right sides are reduced to a form, a constant
 * and perhaps a source symbol, and whatever does not fit comes back empty or as R's NULL. The
 * questions about arguments read the bindings in a verb's frame, so they must be asked before the
 * argument is evaluated: a forced promise no longer shows what was written.
 */
#include "native/fast_paths/syntax.h"

#include <cmath>

#include "native/fast_paths/tables.h"
#include "native/support/protect.h"

namespace quarvel::fast_paths {
namespace {

constexpr double BRACKET_CONSTANT_LIMIT = 1'000'000;

// The argument of a call of `function` that has one, and no attributes. Else R's NULL.
SEXP only_argument(SEXP x, SEXP function) {
  return guards::is_call_of(x, function, 1) && !ANY_ATTRIB(x) ? CADR(x) : R_NilValue;
}

bool is_unevaluated(SEXP frame, SEXP name) {
  return R_GetBindingType(name, frame) == R_BindingTypeDelayed;
}

}  // namespace

SEXP new_quosure(SEXP expression, SEXP env) {
  r_support::Protect protect;
  SEXP quosure = protect(Rf_lang2(r_support::symbol<"~">(), expression));
  Rf_setAttrib(quosure, r_support::symbol<".Environment">(), env);
  Rf_setAttrib(quosure, R_ClassSymbol, protect(r_support::r_strings({"quosure", "formula"})));
  return protect.release(quosure);
}

// The forms are tried in turn. For abs(-5), the first only_argument gives -5 and the second gives
// 5, so the result is Absolute with 5. Taking fabs keeps that right when the inner constant is
// itself negative.
std::optional<RightSide> parse_right_side(SEXP expression) {
  using enum RightSide::Form;
  if (const auto constant = guards::finite_constant(expression)) {
    return RightSide{Constant, *constant};
  }
  if (const auto sum = guards::parse_symbol_plus_constant(expression)) {
    return RightSide{Sum, sum->constant, sum->source};
  }
  SEXP negation = only_argument(expression, r_support::symbol<"abs">());
  const auto negated = guards::finite_constant(only_argument(negation, r_support::symbol<"-">()));
  if (!negated) return std::nullopt;
  return RightSide{Absolute, std::fabs(*negated)};
}

// Only a sum depends on the target: for a column x, `x + 2` passes and `y + 2` does not, while a
// constant passes for any column.
std::optional<RightSide> parse_replacement(SEXP expression, SEXP target) {
  const auto side = parse_right_side(expression);
  if (side && side->is_sum() && !same_bytes(PRINTNAME(side->source), target)) return std::nullopt;
  return side;
}

bool is_bracket_constant(double constant) { return std::fabs(constant) <= BRACKET_CONSTANT_LIMIT; }

// Attributes on the call are ignored here, which parse_right_side does not ask for.
SEXP plus_one_source(SEXP expression) {
  const auto sum = guards::parse_symbol_plus_constant(expression, guards::CallAttributes::Ignored);
  return sum && sum->constant == 1 ? sum->source : R_NilValue;
}

bool is_pronoun(SEXP name) {
  return is_dotted(name) || name == r_support::symbol<".data">() ||
         name == r_support::symbol<".env">();
}

bool column_symbol_is_free(SEXP env, SEXP name, guards::Reach reach) {
  return !is_pronoun(name) && name != r_support::symbol<".n">() &&
         name != r_support::symbol<".N">() && guards::unbound_along(env, reach, name);
}

// The environment tells a default from a supplied NULL. R evaluates a default in the function's
// own frame, but a supplied argument in the caller's, so a promise of NULL from elsewhere was
// written by the user.
bool is_unsupplied_null_default(SEXP frame, SEXP name) {
  return is_unevaluated(frame, name) && R_DelayedBindingExpression(name, frame) == R_NilValue &&
         R_DelayedBindingEnvironment(name, frame) == frame;
}

SEXP unevaluated_symbol(SEXP frame, SEXP name) {
  if (!is_unevaluated(frame, name)) return R_NilValue;
  SEXP expression = R_DelayedBindingExpression(name, frame);
  return TYPEOF(expression) == SYMSXP ? expression : R_NilValue;
}

bool covers_all_rows_in_order(SEXP frame) {
  return is_unsupplied_null_default(frame, r_support::symbol<"where">()) &&
         is_unsupplied_null_default(frame, r_support::symbol<"bysort">());
}

}  // namespace quarvel::fast_paths
