/*
 * Decides whether two functions are the same by comparing their attributes, formals, expressions,
 * byte code and environments. One tree comparison does the work under two sets of rules, one for
 * source and one for byte code. The public checks combine these parts more or less strictly, and
 * those that start from a name look up its binding first and pass on what they find.
 */
#include "native/proofs/functions.h"

#include "native/proofs/comparison.h"

namespace quarvel::proofs {
namespace {

// The depth limit equals the largest budget. As each pair of nodes costs a unit, a budget of up to
// LONG_SOURCE runs out before the depth does.
constexpr ComparisonRules SOURCE_RULES = {
    .types = {NILSXP, SYMSXP, LISTSXP, LANGSXP, CHARSXP, LGLSXP, INTSXP, REALSXP, STRSXP},
    .max_depth = LONG_SOURCE,
    .attribute_rule = AttributeRule::SourceReferencesIgnored,
};

// Byte code's constants are the parts of the source, each once for every call around it.
constexpr ComparisonRules BYTE_CODE_RULES = {
    .max_depth = 256,
    .attribute_rule = AttributeRule::OnIntegersOnly,
    .attributes = {.allows_row_names = false},
    .numbers_by_value = true,
    .remembers_pairs = true,
};
constexpr int BYTE_CODE_BUDGET = 131'072;

// Formals and expression draw on one budget: of 64 nodes, formals that use 20 leave 44 for the
// expression.
bool sources_equal(SEXP a, SEXP b, int source_budget) {
  Budget budget(source_budget);
  return is_closure(a) && is_closure(b) && has_only_source_references(a) &&
         has_only_source_references(b) &&
         formals_equal(R_ClosureFormals(a), R_ClosureFormals(b), budget) &&
         formals_equal(R_ClosureExpr(a), R_ClosureExpr(b), budget);
}

// In a namespace's `spec`, the first element is the package's name. The length is checked before
// that element is read.
bool is_namespace_of(SEXP information, std::string_view package) {
  constexpr R_xlen_t MAX_SPEC_LENGTH = 8;
  SEXP spec = binding_value_in(information, r_support::symbol<"spec">());
  return r_support::is_ordinary(spec, STRSXP) && has_only_plain_names(spec) && XLENGTH(spec) >= 1 &&
         XLENGTH(spec) <= MAX_SPEC_LENGTH && spells(STRING_ELT(spec, 0), package);
}

// A namespace maps each exported name to an internal one, and the two may differ. Only a name that
// maps to itself will do, because namespace_export_value() looks up that same name in the
// namespace.
bool exports_as_itself(SEXP information, SEXP name) {
  SEXP exports = binding_value_in(information, r_support::symbol<"exports">());
  return is_plain_string(binding_value_in(exports, name), r_support::text_of(PRINTNAME(name)));
}

}  // namespace

bool formals_equal(SEXP a, SEXP b, Budget& budget) {
  return structures_equal(a, b, SOURCE_RULES, budget);
}

bool language_equivalent(SEXP a, SEXP b) {
  return r_support::has_type(a, BCODESXP) &&
         structures_equal(a, b, BYTE_CODE_RULES, BYTE_CODE_BUDGET);
}

// The sources come first because sources_equal() also establishes that both are closures, which
// R_ClosureBody() needs.
bool same_code(SEXP a, SEXP b, int source_budget) {
  return sources_equal(a, b, source_budget) &&
         language_equivalent(R_ClosureBody(a), R_ClosureBody(b));
}

bool closures_match(SEXP a, SEXP b, int source_budget) {
  return same_primitive(a, b) || (same_enclosure(a, b) && sources_equal(a, b, source_budget));
}

bool closures_equivalent(SEXP a, SEXP b) {
  return same_primitive(a, b) || (same_enclosure(a, b) && same_code(a, b, LONG_SOURCE));
}

bool defines_closure(SEXP env, SEXP symbol, SEXP expected, int source_budget) {
  SEXP closure = binding_value_in(env, symbol);
  // The binding may hold anything, so its environment is read only once same_code() has found a
  // closure.
  return same_code(closure, expected, source_budget) && R_ClosureEnv(closure) == env;
}

bool sees_functions(SEXP env, std::span<const r_support::LazySymbol> names, SEXP expected,
                    bool (*same)(SEXP, SEXP)) {
  // Moves in step with `names`, which are visited in order; the length check has already ensured
  // an element for each.
  R_xlen_t i = 0;
  return r_support::is_ordinary(expected, VECSXP, std::ssize(names)) &&
         std::ranges::all_of(names, [&](SEXP name) {
           return same(lookup_function_binding(name, env), VECTOR_ELT(expected, i++));
         });
}

SEXP namespace_export_value(SEXP env, SEXP name_space, std::string_view package, SEXP name,
                            SEXP expected_double_colon) {
  SEXP information = binding_value_in(name_space, R_NamespaceEnvSymbol);
  const bool exported =
      binding_equivalent_in_chain(env, R_DoubleColonSymbol, expected_double_colon) &&
      is_namespace_of(information, package) && exports_as_itself(information, name);
  return exported ? binding_value_in(name_space, name) : R_UnboundValue;
}

}  // namespace quarvel::proofs
