/*
 * Decides whether the functions and constants captured in a list are still those that an
 * environment sees. The list is first matched to its table by length and by names, which is what
 * allows one index to serve both. Then each row that a requested path relies on is compared in the
 * way its origin calls for, and the first mismatch ends the check.
 */
#include "native/proofs/dependencies.h"

#include "native/proofs/functions.h"
#include "native/proofs/profile.h"

namespace quarvel::proofs {
namespace {

bool is_unchanged(SEXP env, const Dependency& dependency, SEXP expected, SEXP captured) {
  if (dependency.origin == Origin::Constant) {
    Budget budget(TINY_SOURCE);
    return formals_equal(resolve_symbol_value(dependency.name, env), expected, budget);
  }
  SEXP seen = lookup_function_binding(dependency.name, env);
  const bool in_base = dependency.origin == Origin::Base;
  SEXP seen_by_base = in_base ? lookup_function_binding(dependency.name, R_BaseNamespace) : seen;
  if (captured != R_NilValue) {
    return function_matches_capture(seen, captured) &&
           (!in_base || function_matches_capture(seen_by_base, captured));
  }
  // The two are nearly always one function, and comparing it is most of a proof's cost.
  return closures_equivalent(seen, expected) &&
         (seen_by_base == seen || closures_equivalent(seen_by_base, expected));
}

}  // namespace

bool dependencies_unchanged(SEXP env, std::span<const Dependency> table, SEXP expected,
                            unsigned paths, SEXP profile) {
  if (!is_plain_environment(env) || !is_plain_named_list(expected)) return false;
  if (XLENGTH(expected) != std::ssize(table)) return false;

  SEXP names = r_support::stored_attribute(expected, R_NamesSymbol);
  for (R_xlen_t i = 0; i < std::ssize(table); ++i) {
    const Dependency& dependency = table[i];
    // R keeps one copy of each ASCII string.
    if (STRING_ELT(names, i) != PRINTNAME(dependency.name)) return false;
    // The name is checked even for a row that is then skipped. With `paths` 1, a row whose bits
    // are 2 may have a changed value, but not a different name.
    if ((dependency.paths & paths) == 0) continue;
    if (!is_unchanged(env, dependency, VECTOR_ELT(expected, i), captured_function(profile, i))) {
      return false;
    }
  }
  return true;
}

}  // namespace quarvel::proofs
