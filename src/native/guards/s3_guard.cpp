/*
 * Decides whether adding to a column, or assigning into it with brackets, would still reach the
 * methods that were recorded beforehand. Static tables say, for each place where a method may
 * live, which recorded method must be there or that none may be. One function walks such a table
 * after checking that the caller's own environments mask none of the names. The public guards
 * first check the lengths of the lists, since everything after that indexes them by fixed
 * positions. The bracket guard applies the arithmetic rules and then its own.
 */
#include "native/guards/s3_guard.h"

#include <algorithm>

#include "native/guards/closures.h"
#include "native/guards/quosures.h"
#include "native/guards/routines.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t TABLE_COUNT = 3;
constexpr R_xlen_t NAMESPACE_COUNT = 2;

// Positions in the list `live`.
enum Method {
  // Not a position: `follows` has to test for it before it indexes `live`.
  Absent = -1,
  OpsNumeric,
  PlusVctr,
  VecArith,
  ArithNumeric,
  ArithNumericNumeric,
  // `live` holds the method for `vec_arith.dta_numeric` twice, at 3 and at 5, and the binding in
  // the package has to be both.
  ArithNumericAgain,
  Plus,
  ArithmeticMethodCount,
  // Continues at 7, where the arithmetic methods end. The first seven positions thus mean the same
  // in a list of 7 and in one of 12, and the arithmetic rules can read either.
  ProxyNumeric = ArithmeticMethodCount,
  AnyDuplicatedDefault,
  AsListDefault,
  UniqueDefault,
  SetNamesVctr,
  BracketMethodCount,
};

struct Expectation {
  Place place;
  r_support::LazySymbol name;
  Method method;
};

// Both members are views of the constant arrays below, which outlive every use.
struct DispatchRules {
  std::span<const r_support::LazySymbol> unbound_for_caller;
  std::span<const Expectation> expectations;
};

const r_support::LazySymbol ARITHMETIC_NAMES[] = {
    "+", "+.dta_numeric", "Ops.dta_numeric", "+.dta_double", "Ops.dta_double", "+.vctrs_vctr"};

// A name may appear for several places, and each row must hold. `Ops.dta_numeric`, for one, has to
// be element 0 of `live` both in base's table and in the package, while `+.dta_numeric` must be
// missing from base and its table.
const Expectation ARITHMETIC_METHODS[] = {
    {Place::Base, "+", Plus},
    {Place::Base, "+.dta_numeric", Absent},
    {Place::Base, "+.dta_double", Absent},
    {Place::Base, "Ops.dta_double", Absent},
    {Place::BaseTable, "+.dta_numeric", Absent},
    {Place::BaseTable, "+.dta_double", Absent},
    {Place::BaseTable, "Ops.dta_double", Absent},
    {Place::BaseTable, "Ops.dta_numeric", OpsNumeric},
    {Place::BaseTable, "+.vctrs_vctr", PlusVctr},
    {Place::Vctrs, "+.vctrs_vctr", PlusVctr},
    {Place::Vctrs, "vec_arith", VecArith},
    {Place::VctrsTable, "vec_arith.dta_numeric", ArithNumeric},
    {Place::Package, "Ops.dta_numeric", OpsNumeric},
    {Place::Package, "vec_arith.dta_numeric", ArithNumeric},
    {Place::Package, "vec_arith.dta_numeric", ArithNumericAgain},
    {Place::Package, "vec_arith.dta_numeric.numeric", ArithNumericNumeric},
    {Place::PackageTable, "vec_arith.dta_numeric.double", Absent},
    {Place::PackageTable, "vec_arith.dta_numeric.numeric", ArithNumericNumeric},
};

const r_support::LazySymbol BRACKET_NAMES[] = {"vec_proxy.dta_double",  "vec_proxy.dta_numeric",
                                               "anyDuplicated.default", "as.list.default",
                                               "unique.default",        "names<-.vctrs_vctr"};

const Expectation BRACKET_METHODS[] = {
    {Place::BaseTable, "anyDuplicated.default", AnyDuplicatedDefault},
    {Place::BaseTable, "as.list.default", AsListDefault},
    {Place::BaseTable, "unique.default", UniqueDefault},
    {Place::BaseTable, "names<-.vctrs_vctr", SetNamesVctr},
    {Place::VctrsTable, "vec_proxy.dta_double", Absent},
    {Place::VctrsTable, "vec_proxy.dta_numeric", ProxyNumeric},
    {Place::Package, "vec_proxy.dta_numeric", ProxyNumeric},
    {Place::PackageTable, "vec_proxy.dta_double", Absent},
};

bool bracket_guard_ready = false;

// The lists must have these lengths before `at` or `follows` reads them, because VECTOR_ELT is
// given positions that come from the enums. The length of `live` tells the two guards' lists
// apart: 7 or 12.
bool has_lists(const S3Dispatch& dispatch, R_xlen_t method_count) {
  return is_list_of(dispatch.tables, TABLE_COUNT) && is_list_of(dispatch.live, method_count) &&
         is_list_of(dispatch.namespaces, NAMESPACE_COUNT);
}

bool are_environments(SEXP list) {
  return all_positions(XLENGTH(list),
                       [&](R_xlen_t i) { return is_environment(VECTOR_ELT(list, i)); });
}

// An expectation is met by the very object in `live`, or by no binding at all when it is marked
// Absent. The walk from the caller comes first, and a name bound there ends the check.
bool follows(SEXP caller, const S3Dispatch& dispatch, DispatchRules rules) {
  const auto is_met = [&](const Expectation& one) {
    SEXP env = dispatch.at(one.place);
    if (one.method == Absent) return proofs::binding_absent(env, one.name);
    return is_bound_to(env, one.name, VECTOR_ELT(dispatch.live, one.method));
  };
  return unbound_along(caller, Reach::Global, rules.unbound_for_caller) &&
         std::ranges::all_of(rules.expectations, is_met);
}

// `+` is also looked for on the search path, since a `+` in an attached package is found before
// base's.
bool arithmetic_unchanged(SEXP caller, const S3Dispatch& dispatch) {
  return follows(caller, dispatch, {ARITHMETIC_NAMES, ARITHMETIC_METHODS}) &&
         unbound_on_search_path(r_support::symbol<"+">());
}

// Looks only at the head of the quoted expression, so `~abs(x)` and `~abs(x + y)` both qualify.
// For a call without arguments CADR gives R's NULL, which fails the type test.
bool is_quosure_of_abs(SEXP x) {
  return TYPEOF(x) == LANGSXP && TYPEOF(CADR(x)) == LANGSXP &&
         CAR(CADR(x)) == r_support::symbol<"abs">();
}

}  // namespace

// The order of `Place` is the order of the lists: 0 to 2 index `tables`, and 3 and 4 become 0 and
// 1 in `namespaces`. Base is 5 and would fall past the end, so it is answered before the lists are
// read.
SEXP S3Dispatch::at(Place place) const {
  const auto position = static_cast<R_xlen_t>(place);
  if (place == Place::Base) return R_BaseEnv;
  return position < TABLE_COUNT ? VECTOR_ELT(tables, position)
                                : VECTOR_ELT(namespaces, position - TABLE_COUNT);
}

bool gen_s3_guard(SEXP caller, const S3Dispatch& dispatch) {
  return has_lists(dispatch, ArithmeticMethodCount) && arithmetic_unchanged(caller, dispatch);
}

bool bracket_s3_guard_check(SEXP caller, const S3Dispatch& dispatch) {
  return bracket_guard_ready && has_lists(dispatch, BracketMethodCount) &&
         arithmetic_unchanged(caller, dispatch) &&
         follows(caller, dispatch, {BRACKET_NAMES, BRACKET_METHODS});
}

bool fast_s3_guard(SEXP quosure, const S3Dispatch& dispatch) {
  if (is_quosure_of_abs(quosure)) return true;
  SEXP caller = quosure_env(quosure);
  if (!is_environment(caller) || !has_lists(dispatch, ArithmeticMethodCount)) {
    Rf_error("bad scratch guard arguments");
  }
  // Can only follow the length checks, because it reads both arguments as lists.
  if (!are_environments(dispatch.tables) || !are_environments(dispatch.namespaces)) {
    Rf_error("bad scratch guard environments");
  }
  return arithmetic_unchanged(caller, dispatch);
}

// Nothing here sets the flag back, so one call is enough and more change nothing.
SEXP C_bracket_s3_init(SEXP) {
  bracket_guard_ready = true;
  return r_support::r_flag(true);
}

SEXP C_bracket_s3_guard(SEXP env, SEXP tables, SEXP live, SEXP namespaces) {
  return r_support::r_flag(bracket_s3_guard_check(env, {tables, live, namespaces}));
}

SEXP C_fast_s3_guard(SEXP quosure, SEXP tables, SEXP live, SEXP namespaces) {
  return r_support::r_flag(fast_s3_guard(quosure, {tables, live, namespaces}));
}

}  // namespace quarvel::guards
