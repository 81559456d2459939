/*
 * Decides whether the result of an attribute helper can be given without running its R code. Both
 * entry points need a source with exactly two attributes in a fixed order, and an environment that
 * still sees the functions of the chosen mode. They work either for a caller that passes its
 * source or, when given R's NULL, from inside the helper's own frame, whose identity is then
 * proven first.
 */
#include "native/proofs/attribute_plan.h"

#include "native/columns/recognisers.h"
#include "native/proofs/bindings.h"
#include "native/proofs/dependencies.h"
#include "native/proofs/diagnostics.h"
#include "native/proofs/helper_frames.h"

namespace quarvel::proofs {
namespace {

using enum Origin;

constexpr auto PLAN = static_cast<unsigned>(AttributeMode::Plan);
constexpr auto GENERATE = static_cast<unsigned>(AttributeMode::Generate);
constexpr unsigned BOTH = PLAN | GENERATE;

// The last column says which mode relies on a row, so `class` is compared for Generate but not for
// Plan. Positions count across all rows whatever the mode: `.dta_attribute_plan` is element 14 of
// the captured list in both.
const Dependency DEPENDENCIES[] = {
    {"intersect", Base, BOTH},
    {"setdiff", Base, BOTH},
    {"startsWith", Base, BOTH},
    {".set_ops_need_as_vector", Base, BOTH},
    {"unique", Base, BOTH},
    {"unique.default", Base, BOTH},
    {"isa", Base, BOTH},
    {"tryCatch", Base, BOTH},
    {"parent.frame", Base, BOTH},
    {"%in%", Base, BOTH},
    {"names<-", Base, BOTH},
    {"list", Base, BOTH},
    {"identity", Base, BOTH},
    {".generate_attributes", Package, GENERATE},
    {".dta_attribute_plan", Package, PLAN},
    {"environment", Base, BOTH},
    {"==", Base, BOTH},
    {"all", Base, BOTH},
    {"c", Base, BOTH},
    {"dim", Base, BOTH},
    {"isS4", Base, BOTH},
    {"length", Base, BOTH},
    {"missing", Base, BOTH},
    {"names", Base, BOTH},
    {"UseMethod", Base, BOTH},
    {"!", Base, GENERATE},
    {">", Base, GENERATE},
    {"any", Base, GENERATE},
    {"class", Base, GENERATE},
};

// For a character vector, unique() tries a `unique.character` method before `unique.default`. One
// could be found from the caller, from base, or in base's table of registered methods, so all
// three must lack it.
bool unique_is_default_for_strings(SEXP env) {
  SEXP method = r_support::symbol<"unique.character">();
  return symbol_unbound_in_chain(env, method) && symbol_unbound_in_chain(R_BaseNamespace, method) &&
         binding_absent(s3_methods_table(R_BaseNamespace), method);
}

bool is_canonical(SEXP source) {
  if (!is_plain_named_list(source) || XLENGTH(source) != 2) return false;
  SEXP names = r_support::stored_attribute(source, R_NamesSymbol);
  // The order counts too, as describes_stata_double() reads the storage at 0 and the class at 1.
  return spells(STRING_ELT(names, 0), "stata.storage") && spells(STRING_ELT(names, 1), "class");
}

bool is_plan_known(SEXP frame, SEXP source, SEXP state) {
  return is_canonical(source) && attribute_plan_dependencies_unchanged(
                                     frame, state_dependencies(state), AttributeMode::Plan);
}

bool describes_stata_double(SEXP source) {
  return is_canonical(source) &&
         r_columns::storage_name_index(VECTOR_ELT(source, 0)) == stata::NumericKind::Double &&
         r_columns::is_dta_numeric_class(VECTOR_ELT(source, 1), stata::NumericKind::Double);
}

bool is_helper(SEXP frame, SEXP dependencies, std::string_view name) {
  return r_support::is_ordinary(dependencies, VECSXP, std::ssize(DEPENDENCIES)) &&
         numeric_helper_entry_unchanged(frame,
                                        VECTOR_ELT(dependencies, position_of(DEPENDENCIES, name)));
}

}  // namespace

bool attribute_plan_dependencies_unchanged(SEXP env, SEXP dependencies, AttributeMode mode) {
  return dependencies_unchanged(env, DEPENDENCIES, dependencies, static_cast<unsigned>(mode)) &&
         unique_is_default_for_strings(env);
}

bool canonical_attribute_plan(SEXP source, SEXP state) {
  SEXP frame = R_GetCurrentEnv();
  if (source != R_NilValue) {
    // Proves that the object passed is the one the frame holds. An unforced `source` reads as
    // nothing and fails.
    return binding_value_in(frame, r_support::symbol<"source">()) == source &&
           is_plan_known(frame, source, state);
  }
  // Everything is proven before `unknown` is bound, so a refusal leaves the helper's frame as it
  // was.
  if (!is_helper(frame, state_dependencies(state), ".dta_attribute_plan") ||
      !is_plan_known(frame, state_source(frame), state) ||
      !binding_absent_unlocked(frame, r_support::symbol<"unknown">())) {
    return false;
  }
  r_support::Protect protect;
  // An empty character vector is the answer: a canonical source has no attribute beyond the two
  // known ones.
  Rf_defineVar(r_support::symbol<"unknown">(), protect(Rf_allocVector(STRSXP, 0)), frame);
  attribute_plans.add(AttributePlan::Answered);
  return protect.release(true);
}

bool canonical_generate_attributes(SEXP source, SEXP env, SEXP state) {
  // Turns either form of `state` into the list of dependencies.
  const auto dependencies = [&] {
    return r_support::has_type(state, ENVSXP) ? state_dependencies(state) : state;
  };
  if (env == R_NilValue) {
    env = R_GetCurrentEnv();
    // The frame must be proven to be the helper's before its `source` is read; the argument
    // `source` is ignored on this path.
    if (!is_helper(env, dependencies(), ".generate_attributes")) return false;
    source = state_source(env);
  }
  return describes_stata_double(source) &&
         attribute_plan_dependencies_unchanged(env, dependencies(), AttributeMode::Generate);
}

}  // namespace quarvel::proofs
