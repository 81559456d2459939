// What the package's mutate() method asks before it does the work itself.

#include <algorithm>

#include "native/fast_paths/assignments.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/mutate_worker.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/guards/grouped_pins.h"
#include "native/mutation/reference_frame.h"
#include "native/proofs/functions.h"

namespace quarvel::fast_paths {
namespace {

// Counts every stored attribute, names, class and row names among them. A table with 33 is
// refused, which also bounds the two vectors that ordinary_metadata() allocates.
constexpr R_xlen_t MAX_CONTEXT_ATTRIBUTES = 32;

// clang-format off
const r_support::LazySymbol ARITHMETIC_METHODS[] = {
    "+.dta_numeric", "Ops.dta_numeric", "+.dta_double", "Ops.dta_double", "+.vctrs_vctr",
    "vec_arith.dta_numeric", "vec_arith.dta_numeric.numeric", "vec_arith.numeric.dta_numeric"};
// clang-format on

SEXP without_reference_classes(SEXP classes) {
  const std::span<const SEXP> all(STRING_PTR_RO(classes), XLENGTH(classes));
  const auto is_kept = [](SEXP name) {
    return r_support::text_of(name) != "vornel" && r_support::text_of(name) != "quarvel_ref_data";
  };
  // The length is counted first because an R vector is allocated at its final size. Classes
  // "vornel", "quarvel_ref_data", "data.frame" leave a vector of length 1. It is returned
  // unprotected, and ordinary_metadata() stores it at once in a protected list.
  SEXP kept = Rf_allocVector(STRSXP, std::ranges::count_if(all, is_kept));
  R_xlen_t next = 0;
  for (SEXP name : all) {
    if (is_kept(name)) SET_STRING_ELT(kept, next++, name);
  }
  return kept;
}

// The stored attributes of the same table as an ordinary data frame.
SEXP ordinary_metadata(SEXP data) {
  SEXP state = mutation::reference_state_symbol();
  // The comparison gives 1 if the reference state is stored and 0 if not. With four attributes,
  // one of them the state, there are three slots; the loop below must skip that same tag, or
  // `next` would run past the end.
  const R_xlen_t count =
      R_getAttribCount(data) - (r_support::stored_attribute(data, state) != R_NilValue);
  r_support::Protect protect;
  SEXP metadata = protect(Rf_allocVector(VECSXP, count));
  SEXP names = protect(Rf_allocVector(STRSXP, count));
  R_xlen_t next = 0;
  r_support::all_attributes(data, [&](SEXP tag, SEXP value) {
    if (tag == state) return true;
    SET_STRING_ELT(names, next, PRINTNAME(tag));
    SET_VECTOR_ELT(metadata, next++,
                   tag == R_ClassSymbol ? without_reference_classes(value) : value);
    return true;
  });
  Rf_setAttrib(metadata, R_NamesSymbol, names);
  return protect.release(metadata);
}

// The type test comes first because the later ones take lengths and elements of a list. The class
// must be a stored character vector, since without_reference_classes() reads its strings directly.
bool has_context(SEXP data) {
  return r_support::is_ordinary(data, VECSXP) && Rf_inherits(data, "vornel") &&
         has_mutate_width(data) &&
         r_support::is_vector_of(mutation::physical_names(data), STRSXP, XLENGTH(data)) &&
         R_getAttribCount(data) <= MAX_CONTEXT_ATTRIBUTES &&
         r_support::is_ordinary(r_support::stored_attribute(data, R_ClassSymbol), STRSXP) &&
         r_support::stored_attribute(data, R_RowNamesSymbol) != R_NilValue;
}

bool is_column_symbol(SEXP x) { return r_support::has_type(x, SYMSXP) && !is_pronoun(x); }

// The first test fixes the shape, a call of `+` with two arguments; the second fixes whose value
// is raised by one. Symbols are unique in R, so comparing pointers is enough.
bool adds_one_to(SEXP expression, SEXP source) {
  return proofs::plain_call_arguments(expression, r_support::symbol<"+">(), 2) != R_NilValue &&
         plus_one_source(expression) == source;
}

// Three things must hold for `+` to mean what the worker computes: the pin was taken, none of the
// arithmetic methods above is bound on the way from `env`, and the `+` found from there is
// equivalent to the pinned one.
bool sees_pinned_plus(SEXP env) {
  return guards::pinned_plus() != R_NilValue &&
         guards::unbound_along(env, guards::Reach::BelowBase, ARITHMETIC_METHODS) &&
         proofs::binding_equivalent_in_chain(env, r_support::symbol<"+">(), guards::pinned_plus());
}

// The x of a call `list(a = x + 1, ...)` and of its quosures, which must agree. Else R's NULL.
SEXP common_source(SEXP call, SEXP quosures, SEXP names) {
  // The argument count is checked here, before the first argument is taken below, and it must
  // equal the number of quosures so that position i means the same column in both.
  if (!is_batch(quosures) ||
      !guards::is_call_of(call, r_support::symbol<"list">(), LENGTH(quosures)) ||
      !r_support::is_vector_of(names, STRSXP, XLENGTH(quosures)) ||
      !guards::has_texts(r_support::stored_attribute(quosures, R_ClassSymbol),
                         {"quosures", "list"})) {
    return R_NilValue;
  }
  // The first argument sets the source, and then every argument and every quosure, those of the
  // first position included, is held against it. So list(a = x + 1, b = y + 1) fails at b.
  SEXP source = plus_one_source(CADR(call));
  const auto agrees = [&](R_xlen_t i) {
    // Cell 0 of a call holds the function, so the argument at position i = 0 is in cell 1.
    SEXP argument = Rf_nthcdr(call, static_cast<int>(i + 1));
    SEXP quosure = VECTOR_ELT(quosures, i);
    // An argument without a name has no symbol as its tag and is refused before the tag's text is
    // read.
    return r_support::has_type(TAG(argument), SYMSXP) &&
           proofs::spells(STRING_ELT(names, i), r_support::text_of(PRINTNAME(TAG(argument)))) &&
           adds_one_to(CAR(argument), source) && guards::is_quosure(quosure) &&
           adds_one_to(guards::quosure_expression(quosure), source) &&
           sees_pinned_plus(guards::quosure_env(quosure));
  };
  return is_column_symbol(source) && guards::all_positions(XLENGTH(quosures), agrees) ? source
                                                                                      : R_NilValue;
}

}  // namespace

// Gives a named list of four, or R's NULL if the table does not qualify. The columns are put in a
// new list, so setting its names leaves the table alone, but the elements are the same objects.
SEXP C_quarvel_grouped_begin_context(SEXP data) {
  if (!has_context(data)) return R_NilValue;
  r_support::Protect protect;
  SEXP columns = protect(guards::map_list(data, [](SEXP column) { return column; }));
  Rf_setAttrib(columns, R_NamesSymbol, mutation::physical_names(data));
  SEXP context =
      r_support::r_list({columns, protect(ordinary_metadata(data)),
                         protect(Rf_mkString("mutate()")), protect(Rf_mkString("computed"))});
  return protect.release(
      r_support::with_names(context, {"columns", "metadata", "caller", "operation"}));
}

SEXP C_quarvel_grouped_entry(SEXP data, SEXP call, SEXP group, SEXP quosures, SEXP group_quosure,
                             SEXP columns) {
  // R's NULL is the answer wherever the fast path declines. Calls made while either switch is off
  // are not counted as entries; the difference between entries and served calls is thus the number
  // declined with both switches on.
  if (!guards::grouped_enabled() || !grouped_mode.get()) return R_NilValue;
  entry_counters.add(EntryCounter::Entries);
  return r_support::with_protection([&](r_support::Protect& protect) {
    SEXP names = protect(r_support::stored_attribute(quosures, R_NamesSymbol));
    SEXP source = common_source(call, quosures, names);
    // The group symbol must be the very one its quosure holds. The type of `data` is tested before
    // its length is used as the required length of `columns`.
    if (source == R_NilValue || !is_column_symbol(group) || !guards::is_quosure(group_quosure) ||
        guards::quosure_expression(group_quosure) != group || !r_support::has_type(data, VECSXP) ||
        !r_support::is_ordinary(columns, VECSXP, XLENGTH(data))) {
      return R_NilValue;
    }
    SEXP result = grouped_mutate_worker({data, columns, source, group, names}, protect);
    if (result != R_NilValue) entry_counters.add(EntryCounter::Served);
    return result;
  });
}

SEXP C_quarvel_grouped_disable(SEXP) {
  guards::disable_grouped();
  return R_NilValue;
}

SEXP C_quarvel_grouped_active_mutate(SEXP) { return r_support::r_flag(false); }

}  // namespace quarvel::fast_paths
