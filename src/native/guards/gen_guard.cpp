/*
 * Decides whether a call has the one shape `target = source + constant` and would still reach the
 * expected functions and methods. gen_public_guard first compares the functions, then looks at the
 * promise `by`, parses the frame's `arguments` into GenArguments and checks the dispatch from the
 * environment of the values. cache_base_double_colon must have stored a `::` before, or the guard
 * refuses.
 */
#include "native/guards/gen_guard.h"

#include <algorithm>

#include "native/guards/base_guard.h"
#include "native/guards/bypassed_closures.h"
#include "native/guards/gen_extra.h"
#include "native/guards/quosures.h"
#include "native/guards/routines.h"
#include "native/guards/s3_guard.h"
#include "native/guards/wrapper_guard.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

// Positions in `arguments`, in the order of the names that is_argument_list demands.
enum Argument { Variable, Values, Where, ArgumentCount };

const PrimitiveAlias GEN_PRIMITIVES[] = {
    {"primitive_length", "length"}, {"primitive_bracket2", "[[", SPECIALSXP},
    {"primitive_minus", "-"},       {"primitive_names_set", "names<-"},
    {"primitive_list", "list"},
};

// While this is empty, functions_unchanged is false.
r_support::PreservedSlot cached_base_double_colon;

// The names must be the sole attribute, so a list with a class is refused.
bool is_argument_list(SEXP x) {
  return r_support::is_ordinary(x, VECSXP, ArgumentCount) && R_getAttribCount(x) == 1 &&
         has_texts(r_support::stored_attribute(x, R_NamesSymbol), {"variable", "values", "where"});
}

// A constant, which needs no environment.
bool is_constant_quosure(SEXP x) { return is_plain_quosure(x) && quosure_env(x) == R_EmptyEnv; }

bool functions_unchanged(const GenGuardEnvs& envs) {
  return !cached_base_double_colon.empty() &&
         value_of<"::">(R_BaseEnv) == cached_base_double_colon.get() &&
         wrapper_guard_holds(envs.wrapper) && bypassed_closures_hold(envs.bypassed) &&
         gen_extra_unchanged(envs.extra) &&
         base_primitives_unchanged(value_of<"frozen">(envs.base)) &&
         is_bound_to(value_of<"namespace">(envs.name_space), r_support::symbol<"is_null">(),
                     value_of<"is.null">(R_BaseEnv)) &&
         holds_base_primitives(envs.extra, GEN_PRIMITIVES);
}

// Looks at the promise without forcing it. The expression NULL has type NILSXP and a name such as
// `id` has SYMSXP; a call such as `c(a, b)` suits neither, and a promise already forced is no
// longer delayed.
bool by_argument_is(SEXP frame, GenBy by) {
  SEXP name = r_support::symbol<"by">();
  return is_environment(frame) && R_GetBindingType(name, frame) == R_BindingTypeDelayed &&
         TYPEOF(R_DelayedBindingExpression(name, frame)) == (by == GenBy::Null ? NILSXP : SYMSXP);
}

// A name may have to be unseen from the caller, missing from base's table too, or registered as
// the very object that a namespace holds. `vec_proxy.dta_numeric` must meet two of these: unseen
// from the caller, yet registered in the vctrs table.
bool dispatch_unchanged(SEXP caller, const S3Dispatch& dispatch) {
  const auto is_unseen = [&](SEXP name) { return unbound_along(caller, Reach::Everywhere, name); };
  const auto is_undefined = [&](SEXP name) {
    return is_unbound(dispatch.at(Place::BaseTable), name) && is_unseen(name);
  };
  const auto is_registered_from = [&](SEXP name, Place table, Place name_space) {
    return held_value(dispatch.at(table), name) == held_value(dispatch.at(name_space), name);
  };
  return gen_s3_guard(caller, dispatch) && std::ranges::all_of(SHAPE_METHODS, is_undefined) &&
         is_unseen(r_support::symbol<"vec_arith.dta_numeric.double">()) &&
         is_unseen(r_support::symbol<"vec_proxy.dta_numeric">()) &&
         is_registered_from(r_support::symbol<"vec_proxy_equal.dta_numeric">(), Place::VctrsTable,
                            Place::Package) &&
         is_registered_from(r_support::symbol<"vec_proxy.dta_numeric">(), Place::VctrsTable,
                            Place::Package) &&
         is_registered_from(r_support::symbol<"names<-.vctrs_vctr">(), Place::BaseTable,
                            Place::Vctrs);
}

}  // namespace

// A `::` of another type leaves the slot as it was.
void cache_base_double_colon() {
  SEXP double_colon = value_of<"::">(R_BaseEnv);
  if (TYPEOF(double_colon) == SPECIALSXP) cached_base_double_colon.set(double_colon);
}

// For a variable "y", values `x + 1` and a NULL condition this gives source `x`, target "y" and
// constant 1.
std::optional<GenArguments> gen_arguments(SEXP frame) {
  SEXP arguments = value_of<"arguments">(frame);
  if (!is_argument_list(arguments)) return std::nullopt;
  SEXP variable = VECTOR_ELT(arguments, Variable);
  SEXP values = VECTOR_ELT(arguments, Values);
  SEXP where = VECTOR_ELT(arguments, Where);
  if (!is_constant_quosure(variable) || !is_plain_quosure(values) || !is_constant_quosure(where) ||
      quosure_expression(where) != R_NilValue) {
    return std::nullopt;
  }

  SEXP name = quosure_expression(variable);
  const auto sum = parse_symbol_plus_constant(quosure_expression(values));
  // The tests for one string and for a parsed sum stand before STRING_ELT and `sum->source`, which
  // rely on them.
  if (!r_support::is_plain(name, STRSXP) || !r_support::is_one_string(name) || !sum ||
      is_reserved_symbol(sum->source)) {
    return std::nullopt;
  }
  return GenArguments{quosure_env(values), sum->source, STRING_ELT(name, 0), sum->constant};
}

// The functions come first because that test may run R code; `by` and the arguments are read after
// it, as they then stand.
bool gen_public_guard(SEXP frame, const GenGuardEnvs& envs, GenBy by) {
  if (!functions_unchanged(envs) || !by_argument_is(frame, by)) return false;
  const auto arguments = gen_arguments(frame);
  return arguments && unbound_along(arguments->values_env, Reach::Global, arguments->source) &&
         dispatch_unchanged(arguments->values_env, S3Dispatch::read(envs.s3));
}

// For example, `primitive_bracket2` must hold base's `[[` as a SPECIALSXP. An empty span passes.
bool holds_base_primitives(SEXP guard_env, std::span<const PrimitiveAlias> primitives) {
  return std::ranges::all_of(primitives, [&](const PrimitiveAlias& one) {
    return is_base_primitive(held_value(guard_env, one.alias), one.name, one.type);
  });
}

SEXP C_quarvel_probe_gen_public_guard(SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                      SEXP wrapper_env, SEXP namespace_env, SEXP s3_env) {
  const GenGuardEnvs envs = {base_env, bypassed_env, extra_env, wrapper_env, namespace_env, s3_env};
  // The current environment is the frame of the closure that makes the call, so R code must call
  // this from the verb's own frame.
  return r_support::r_flag(gen_public_guard(R_GetCurrentEnv(), envs, GenBy::Null));
}

}  // namespace quarvel::guards
