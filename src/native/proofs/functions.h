// Whether a function is still the one expected. Every argument may be any R object.
//
// None of these takes a closure to equal itself unexamined: what is not compiled, or is too large
// to examine, is never trusted.
#pragma once

#include <span>

#include "native/proofs/bindings.h"
#include "native/proofs/trees.h"
#include "native/support/symbols.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// Budgets, in nodes of source code.
inline constexpr int TINY_SOURCE = 64;
inline constexpr int SHORT_SOURCE = 512;
inline constexpr int LONG_SOURCE = 4096;

inline bool is_compiled(SEXP x) {
  return is_closure(x) && r_support::has_type(R_ClosureBody(x), BCODESXP);
}

// Whether both are closures, with one environment.
inline bool same_enclosure(SEXP a, SEXP b) {
  return is_closure(a) && is_closure(b) && R_ClosureEnv(a) == R_ClosureEnv(b);
}

// Whether two formals, expressions or constants are the same, source references aside.
bool formals_equal(SEXP a, SEXP b, Budget& budget);

// Whether both are byte code, with the same instructions and constants.
bool language_equivalent(SEXP a, SEXP b);

// Whether two closures have the same source and byte code, whatever encloses them.
bool same_code(SEXP a, SEXP b, int source_budget);

// The same primitive, or closures with the same environment and source, compiled or not.
bool closures_match(SEXP a, SEXP b, int source_budget = SHORT_SOURCE);

// The same primitive, or closures with the same environment, source and byte code.
bool closures_equivalent(SEXP a, SEXP b);

// closures_equivalent() for the function of that name that `env` sees.
inline bool binding_equivalent_in_chain(SEXP env, SEXP symbol, SEXP expected) {
  return closures_equivalent(lookup_function_binding(symbol, env), expected);
}

// closures_match() for the function of that name that `env` sees.
inline bool chain_binding_matches_closure(SEXP env, SEXP symbol, SEXP expected) {
  return closures_match(lookup_function_binding(symbol, env), expected);
}

// closures_match() for the function of that name in `env` itself.
inline bool binding_matches_closure(SEXP env, SEXP symbol, SEXP expected) {
  return closures_match(binding_value_in(env, symbol), expected);
}

// Whether `env` holds a closure of that name that was made there, with the code of `expected`.
bool defines_closure(SEXP env, SEXP symbol, SEXP expected, int source_budget);

// Whether `expected` is a list of one function for each name, and same(function, expected) holds
// for the functions of those names that `env` sees.
bool sees_functions(SEXP env, std::span<const r_support::LazySymbol> names, SEXP expected,
                    bool (*same)(SEXP, SEXP) = closures_equivalent);

// Two more meanings of "the same" for it.
inline bool same_source(SEXP a, SEXP b) { return closures_match(a, b); }
inline bool same_primitive(SEXP a, SEXP b) { return a == b && is_primitive(a); }

// What `package::name` would give in `env`, or nothing. `name_space` must be that package's.
SEXP namespace_export_value(SEXP env, SEXP name_space, std::string_view package, SEXP name,
                            SEXP expected_double_colon);

}  // namespace quarvel::proofs
