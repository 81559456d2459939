/*
 * Looks up R functions by name and compares what it finds with captured lists, so that a caller
 * learns whether one has been replaced or shadowed. Scalar arithmetic is driven by one table and
 * one shared check, which compares with the captured functions or, given a guard's pinned list,
 * compares some rows by identity instead. That check ends with the primitives of base R and the
 * value of `double.xmax`, which the validation check tests too. Captured lists are matched by
 * position, so the tables and enumerators here must keep the order in which those lists are built.
 */
#include "native/proofs/arithmetic_dependencies.h"

#include <cfloat>

#include "native/proofs/dependencies.h"
#include "native/proofs/functions.h"

namespace quarvel::proofs {
namespace {

// The captured list holds its primitives in this order: `abs` is expected at position 4, counting
// from 0. Moving a name means moving the captured element with it.
const r_support::LazySymbol MATH_PRIMITIVES[] = {
    "is.na", "is.infinite", "is.finite", "any",   "abs",     "floor", "!",
    "|",     "&",           "==",        ">",     "<",       ">=",    "<=",
    "[",     "[<-",         "attr",      "names", "names<-", "[[",    "length"};

const r_support::LazySymbol VALIDATION_FUNCTIONS[VALIDATION_FUNCTION_COUNT] = {
    "is.na", "is.finite", "any", "abs", "floor", "!",      "|",         "&",         "==", ">", "<",
    ">=",    "<=",        "[",   "[<-", "rep",   "length", "utf8ToInt", "identical", "/",  "$"};

// Positions in the captured list, from `VecRecycleCommon` at 0 to `External2` at 15, so `Count` is
// 16. `Vctrs` is an environment to look in and `MathPrimitives` a nested list; neither is compared
// as a function.
enum class Scalar {
  VecRecycleCommon,
  GetExportedValue,
  SuppressWarnings,
  Plus,
  Minus,
  DoubleColon,
  IsNumeric,
  AsDouble,
  Vctrs,
  List2,
  WithCallingHandlers,
  ParentFrame,
  MathPrimitives,
  List,
  Brace,
  External2,
  Count
};
using ScalarCapture = Record<Scalar>;

// The exact length that `live` must have. The highest position in the table below is 40, so once
// this length is proven VECTOR_ELT() stays in range.
constexpr R_xlen_t PINNED_COUNT = 58;
constexpr R_xlen_t NOT_PINNED = -1;

enum class SeenFrom { Caller, Base, Vctrs, VctrsExports };

struct ScalarDependency {
  r_support::LazySymbol name;
  SeenFrom seen_from;
  Scalar expected;
  // Not called for a row with a position in `live` when a pinned list is given.
  bool (*same)(SEXP, SEXP);
  R_xlen_t pinned_at = NOT_PINNED;  // in `live` of the bypassed closures' guard, from 0
};

const ScalarDependency SCALAR_DEPENDENCIES[] = {
    {"vec_recycle_common", SeenFrom::VctrsExports, Scalar::VecRecycleCommon, same_source, 40},
    {"list2", SeenFrom::Vctrs, Scalar::List2, same_source, 39},
    {"withCallingHandlers", SeenFrom::Base, Scalar::WithCallingHandlers, closures_equivalent, 32},
    {"parent.frame", SeenFrom::Base, Scalar::ParentFrame, closures_equivalent, 12},
    {"list", SeenFrom::Base, Scalar::List, same_source},
    {"getExportedValue", SeenFrom::Caller, Scalar::GetExportedValue, closures_equivalent, 14},
    {"suppressWarnings", SeenFrom::Caller, Scalar::SuppressWarnings, closures_equivalent, 13},
    {"+", SeenFrom::Caller, Scalar::Plus, closures_equivalent},
    {"-", SeenFrom::Caller, Scalar::Minus, closures_equivalent},
    {"::", SeenFrom::Caller, Scalar::DoubleColon, closures_equivalent},
    {"is.numeric", SeenFrom::Caller, Scalar::IsNumeric, closures_equivalent},
    {"as.double", SeenFrom::Caller, Scalar::AsDouble, closures_equivalent},
};

bool sees_primitive(SEXP env, SEXP name, SEXP expected) {
  return same_primitive(lookup_function_binding(name, env), expected);
}

// The closures of vctrs and rlang are thin shells around .External2().
bool closure_env_functions_intact(SEXP f, ScalarCapture captured) {
  return is_closure(f) && sees_primitive(R_ClosureEnv(f), R_BraceSymbol, captured[Scalar::Brace]) &&
         sees_primitive(R_ClosureEnv(f), r_support::symbol<".External2">(),
                        captured[Scalar::External2]);
}

// The function as arithmetic would find it, or nothing.
SEXP find_function(const ScalarDependency& dependency, SEXP env, ScalarCapture captured) {
  if (dependency.seen_from == SeenFrom::Caller) {
    return lookup_function_binding(dependency.name, env);
  }
  if (dependency.seen_from == SeenFrom::Base) {
    return lookup_function_binding(dependency.name, R_BaseEnv);
  }
  SEXP vctrs = captured[Scalar::Vctrs];
  SEXP function = dependency.seen_from == SeenFrom::Vctrs
                      ? lookup_function_binding(dependency.name, vctrs)
                      : namespace_export_value(env, vctrs, "vctrs", dependency.name,
                                               captured[Scalar::DoubleColon]);
  // A function of vctrs may itself be unchanged and still act differently if its environment
  // shadows `{` or `.External2`. Such a function is reported as not found.
  return closure_env_functions_intact(function, captured) ? function : R_UnboundValue;
}

// `pinned` is R's NULL, or the closures that the bypassed closures' guard holds.
bool scalar_dependencies_hold(SEXP env, SEXP list, SEXP pinned) {
  // Comes before any element is read by position, since the list may be any R object.
  if (!r_support::is_ordinary(list, VECSXP, ScalarCapture::LENGTH)) return false;
  const ScalarCapture captured(list);
  const auto holds = [&](const ScalarDependency& dependency) {
    SEXP function = find_function(dependency, env, captured);
    // With a pinned list, `list2` must be the very object at position 39, while `+` has no
    // position and is still compared by closures_equivalent().
    if (pinned == R_NilValue || dependency.pinned_at == NOT_PINNED) {
      return dependency.same(function, captured[dependency.expected]);
    }
    return function == VECTOR_ELT(pinned, dependency.pinned_at);
  };
  return std::ranges::all_of(SCALAR_DEPENDENCIES, holds) &&
         base_math_functions_intact(env, captured[Scalar::MathPrimitives]);
}

bool sees_captured_abs(SEXP env, SEXP primitives) {
  // The caller comes here straight from a formula, without base_math_functions_intact(), so the
  // nested list's shape has to be proven before `abs` is taken from it.
  if (!r_support::is_ordinary(primitives, VECSXP, std::ssize(MATH_PRIMITIVES))) return false;
  SEXP expected = VECTOR_ELT(primitives, position_of(MATH_PRIMITIVES, "abs"));
  return r_support::has_type(expected, BUILTINSXP) &&
         sees_primitive(env, r_support::symbol<"abs">(), expected);
}

}  // namespace

bool machine_double_xmax_intact(SEXP env) {
  constexpr R_xlen_t MAX_MACHINE_LENGTH = 128;
  SEXP machine = lookup_function_binding(r_support::symbol<".Machine">(), env);
  if (!is_plain_named_list(machine) || XLENGTH(machine) > MAX_MACHINE_LENGTH) return false;
  SEXP largest = named_element(machine, "double.xmax");
  // The comparison is exact: even the next smaller double fails.
  return r_support::is_plain(largest, REALSXP, 1) && REAL_ELT(largest, 0) == DBL_MAX;
}

bool base_math_functions_intact(SEXP env, SEXP primitives) {
  return sees_functions(env, MATH_PRIMITIVES, primitives, same_primitive) &&
         machine_double_xmax_intact(env);
}

bool validation_functions_intact(SEXP env, SEXP functions, bool (*same)(SEXP, SEXP)) {
  return sees_functions(env, VALIDATION_FUNCTIONS, functions, same) &&
         machine_double_xmax_intact(env);
}

bool scalar_public_dependencies_proof(SEXP env, SEXP captured) {
  return scalar_dependencies_hold(env, captured, R_NilValue);
}

bool scalar_public_dependencies_unchanged(SEXP captured, SEXP guard_env) {
  // R's NULL when `live` is absent or unreadable. The length test must reject that, because
  // scalar_dependencies_hold() takes a NULL as the request to compare without pinned closures.
  SEXP pinned = held_value(guard_env, r_support::symbol<"live">());
  return r_support::is_ordinary(pinned, VECSXP, PINNED_COUNT) &&
         scalar_dependencies_hold(R_GetCurrentEnv(), captured, pinned);
}

bool caller_arithmetic_unchanged(SEXP formula, SEXP list) {
  // In `~ a + b` the second element is the call `a + b`. A formula such as `~ a` has a symbol
  // there and fails.
  if (!r_support::has_type(formula, LANGSXP) || !r_support::has_type(CADR(formula), LANGSXP))
    return false;
  if (!r_support::is_ordinary(list, VECSXP, ScalarCapture::LENGTH)) return false;
  const ScalarCapture captured(list);
  SEXP env = r_support::stored_attribute(formula, r_support::symbol<".Environment">());
  SEXP function = CAR(CADR(formula));
  if (function == r_support::symbol<"+">()) {
    // Compared by identity, so an equal copy of the captured `+` does not pass.
    return lookup_function_binding(function, env) == captured[Scalar::Plus];
  }
  // Reached for any function but `+`, so `~ a * b` fails here. For `~ abs(a - b)` both `abs` and
  // `-` must be seen, but the argument of abs() is not examined.
  return function == r_support::symbol<"abs">() &&
         sees_captured_abs(env, captured[Scalar::MathPrimitives]) &&
         lookup_function_binding(r_support::symbol<"-">(), env) == captured[Scalar::Minus];
}

}  // namespace quarvel::proofs
