#include "native/fast_paths/bracket_parser.h"

#include <algorithm>

#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/bracket_guard.h"

namespace quarvel::fast_paths {
namespace {

r_support::PreservedSlot fresh_assignments;

// One assignment may have any right side; five must all be the same sum.
bool has_bracket_form(std::span<const Assignment> items) {
  const auto first = parse_right_side(items.front().expression);
  if (!first || (first->is_sum() ? !is_bracket_constant(first->constant) : items.size() != 1)) {
    return false;
  }
  return std::ranges::all_of(items, [&](const Assignment& item) {
    return LENGTH(item.name) != 0 && parse_right_side(item.expression) == first;
  });
}

bool has_grouped_form(std::span<const Assignment> items) {
  SEXP source = plus_one_source(items.front().expression);
  const auto adds_one = [&](const Assignment& item) {
    return plus_one_source(item.expression) == source;
  };
  return source != R_NilValue && std::ranges::all_of(items, adds_one);
}

// The symbol that `[` was given as `by` in `caller`, if it was given nothing else but `j`.
SEXP sole_grouping_symbol(SEXP frame, SEXP caller) {
  const auto is_missing = [&](SEXP name) {
    return R_GetBindingType(name, frame) == R_BindingTypeMissing;
  };
  SEXP bysort = r_support::symbol<"bysort">();
  SEXP by = unevaluated_symbol(frame, r_support::symbol<"by">());
  const bool is_sole = by != R_NilValue && is_missing(r_support::symbol<"i">()) &&
                       is_missing(r_support::symbol<"drop">()) && is_missing(R_DotsSymbol) &&
                       (is_missing(bysort) || is_unsupplied_null_default(frame, bysort));
  return is_sole && R_DelayedBindingEnvironment(r_support::symbol<"by">(), frame) == caller
             ? by
             : R_NilValue;
}

}  // namespace

bool take_fresh_assignments(SEXP assignments) {
  const bool is_fresh = !fresh_assignments.empty() && fresh_assignments.get() == assignments;
  fresh_assignments.set(R_NilValue);
  return is_fresh;
}

std::optional<BracketDescriptor> describe_bracket(SEXP data, SEXP assignments, SEXP env,
                                                  r_support::Protect& protect) {
  SEXP names = column_names(data);
  if (ALTREP(data) || !has_reference_class(data) || names == R_NilValue) return std::nullopt;
  const auto sums = NewSums::read(assignments, env, ValuesAs::Quosure, names, same_bytes, protect);
  if (!sums || !is_bracket_constant(sums->constant) || !column_symbol_is_free(env, sums->source)) {
    return std::nullopt;
  }
  const auto position = find_name(names, PRINTNAME(sums->source)).only();
  if (!position || *position > R_LEN_T_MAX) return std::nullopt;
  SEXP source = VECTOR_ELT(data, *position);
  if (!is_canonical_double(source) || !may_bypass_methods(source)) return std::nullopt;
  return BracketDescriptor{*sums, *position};
}

SEXP C_quarvel_probe_bracket_raw_five_parser(SEXP quosure, SEXP guard_env) {
  fresh_assignments.set(R_NilValue);
  const auto call = AssignmentCall::parse(quosure);
  if (!call || !has_bracket_form(call->items()) ||
      !guards::bracket_public_guard_full(guard_env, guards::quosure_env(quosure))) {
    return R_NilValue;
  }
  r_support::Protect protect;
  fresh_assignments.set(protect(call->to_list()));
  parser_counters.add(ParserCounter::Parsed);
  return protect.release(fresh_assignments.get());
}

SEXP C_quarvel_probe_bracket_raw_parser_into_frame(SEXP quosure, SEXP guard_env) {
  SEXP frame = R_GetCurrentEnv();
  SEXP name = r_support::symbol<"assignments">();
  if (!guards::is_unbound(frame, name)) return r_support::r_flag(false);
  SEXP assignments = C_quarvel_probe_bracket_raw_five_parser(quosure, guard_env);
  const bool stored = assignments != R_NilValue && guards::define_all(frame, {{name, assignments}});
  if (stored) parser_counters.add(ParserCounter::Stored);
  return r_support::r_flag(stored);
}

SEXP C_quarvel_probe_bracket_general_descriptor(SEXP data, SEXP assignments, SEXP env) {
  r_support::Protect protect;
  const auto descriptor = describe_bracket(data, assignments, env, protect);
  if (!descriptor) return protect.release(R_NilValue);
  const auto& [sums, position] = *descriptor;
  return protect.release(r_support::r_list({protect(Rf_ScalarInteger(static_cast<int>(position))),
                                            sums.source, sums.targets, VECTOR_ELT(data, position),
                                            protect(Rf_ScalarReal(sums.constant))}));
}

SEXP C_quarvel_probe_grouped_bracket_raw(SEXP quosure) {
  SEXP frame = R_GetCurrentEnv();
  const auto call = AssignmentCall::parse(quosure);
  if (!grouped_parser_is_on() || !call || !has_grouped_form(call->items())) return R_NilValue;
  SEXP caller = guards::quosure_env(quosure);
  SEXP by = sole_grouping_symbol(frame, caller);
  if (by == R_NilValue) return R_NilValue;
  r_support::Protect protect;
  return protect.release(r_support::r_list(
      {protect(call->to_list()), protect(new_quosure(by, caller)), protect(new_empty_quosure())}));
}

}  // namespace quarvel::fast_paths
