// Whether `+` on a Stata double column still dispatches to the expected methods.
#pragma once

#include "native/guards/lookups.h"
#include "rapi/r.h"

namespace quarvel::guards {

// The methods that would change what dim(), names() or `names<-` do to a Stata double column.
// clang-format off
inline const r_support::LazySymbol SHAPE_METHODS[] = {
    "dim.dta_numeric", "dim.dta_double", "dim.vctrs_vctr", "dim.double", "dim.default",
    "names.dta_numeric", "names.dta_double", "names.vctrs_vctr", "names.double", "names.default",
    "names<-.dta_numeric", "names<-.dta_double", "names<-.double", "names<-.default"};
// clang-format on

// Where a method may be defined or registered.
enum class Place { BaseTable, VctrsTable, PackageTable, Vctrs, Package, Base };

// Three tables of registered methods, the expected methods and two namespaces, all as R lists.
struct S3Dispatch {
  SEXP tables;
  SEXP live;
  SEXP namespaces;

  static S3Dispatch read(SEXP guard_env) {
    return {value_of<"tables">(guard_env), value_of<"live">(guard_env),
            value_of<"namespaces">(guard_env)};
  }

  // Only once a guard has passed, or the lists are otherwise known to be well formed.
  SEXP at(Place place) const;
};

// For a caller's environment, with seven methods.
bool gen_s3_guard(SEXP caller, const S3Dispatch& dispatch);

// With five more, those that a bracket assignment calls. Fails until C_bracket_s3_init has run.
bool bracket_s3_guard_check(SEXP caller, const S3Dispatch& dispatch);

// As the first, for a quosure. A call of abs() passes unexamined; malformed arguments are R errors.
bool fast_s3_guard(SEXP quosure, const S3Dispatch& dispatch);

}  // namespace quarvel::guards
