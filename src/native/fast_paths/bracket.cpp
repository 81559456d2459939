// `data[, y := ...]` without groups: one column is replaced, or new ones are appended one by one.

#include <optional>

#include "native/columns/owned.h"
#include "native/fast_paths/bracket_parser.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/snapshots.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/bracket_guard.h"
#include "native/guards/closures.h"
#include "native/mutation/append.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/selection.h"
#include "native/mutation/target.h"

namespace quarvel::fast_paths {
namespace {

// What the R code goes on from: the steps done, no groups, no condition, whether the table must be
// marked anew, and a step that is prepared but not committed.
SEXP report_batch(int committed, bool class_changed, SEXP pending_step) {
  step_counters.add(StepCounter::Batches);
  r_support::Protect protect;
  protect(pending_step);
  SEXP no_groups =
      r_support::with_names(Rf_allocVector(VECSXP, 3), {"groups", "rows", "group_rows"});
  protect(no_groups);
  return protect.release(r_support::r_list(
      {protect(Rf_ScalarInteger(committed)), no_groups, protect(new_empty_quosure()),
       protect(r_support::r_flag(false)), protect(new_environment()),
       protect(r_support::r_flag(class_changed)), pending_step}));
}

bool means_what_it_says(const RightSide& side, SEXP env) {
  if (side.is_sum()) {
    return is_bracket_constant(side.constant) &&
           symbol_unshadowed_to_global(env, r_support::symbol<"+">()) &&
           column_symbol_is_free(env, side.source);
  }
  return side.form == RightSide::Form::Constant ||
         (symbol_unshadowed_to_global(env, r_support::symbol<"abs">()) &&
          symbol_unshadowed_to_global(env, r_support::symbol<"-">()));
}

bool replace_column(SEXP data, SEXP assignments, SEXP env, r_support::Protect& protect) {
  const auto assignment = read_assignment(assignments, 0, env);
  SEXP names = column_names(data);
  if (!assignment || names == R_NilValue) return false;
  const auto side = parse_replacement(assignment->expression, assignment->name);
  const auto position = find_name(names, assignment->name).only();
  if (!side || !position || !means_what_it_says(*side, env)) return false;
  SEXP payload = protect(canonical_double_payload(VECTOR_ELT(data, *position)));
  if (payload == R_NilValue || !may_bypass_methods(VECTOR_ELT(data, *position))) return false;

  const mutation::Target target(mutation::Placement::in_table(data, *position, true), protect);
  SEXP column = protect(new_double_column_like(target.column()));
  R_CheckUserInterrupt();
  const bool fit = side->is_sum() ? add_constant_polled(payload, side->constant, column)
                                  : fill_constant_checked(side->constant, column);
  if (!fit || !target.is_unchanged()) return false;
  target.replace_with(column);
  step_counters.add(StepCounter::Appends);
  step_counters.add(StepCounter::Commits);
  return true;
}

// The sums are computed once, as the seed, which the new columns share until one is written. They
// are computed again only if R code has changed the source's values between two steps.
class BracketBatch {
 public:
  BracketBatch(SEXP data, const BracketDescriptor& descriptor, SEXP guard_env,
               r_support::Protect& protect)
      : protect_(protect),
        data_(data),
        sums_(descriptor.sums),
        source_position_(descriptor.source_position),
        old_width_(XLENGTH(data)),
        rows_(XLENGTH(source())),
        old_names_(column_names(data), protect),
        source_type_(TypeAttributes::hold(source(), protect)),
        guard_(guards::capture_bracket_guard_bindings(guard_env, protect)) {}

  SEXP run() {
    while (committed_ < sums_.count() && !class_changed_ && prepare_step()) commit_step();
    if (!is_pending_) {
      return committed_ == 0 ? R_NilValue : report_batch(committed_, class_changed_, R_NilValue);
    }
    return report_batch(committed_, false, sums_.describe_step(committed_, rows_, seed_));
  }

 private:
  SEXP source() const { return VECTOR_ELT(data_, source_position_); }

  bool has_expected_names() const {
    SEXP names = column_names(data_);
    return XLENGTH(data_) == old_width_ + committed_ && old_names_.begins(names) &&
           guards::all_positions(committed_, [&](R_xlen_t i) {
             return STRING_ELT(names, old_width_ + i) == STRING_ELT(sums_.targets, i);
           });
  }

  bool may_append() const {
    return is_reference_table(data_) && has_expected_names() &&
           symbol_unshadowed_to_global(sums_.env, r_support::symbol<"+">()) &&
           column_symbol_is_free(sums_.env, sums_.source) &&
           guards::bracket_public_guard_captured(guard_, sums_.env);
  }

  bool source_is(SEXP column, SEXP payload) const {
    return holds_column(data_, source_position_, column) && is_canonical_double(column, rows_) &&
           plain_double_payload(column) == payload && TypeAttributes::of(column) == source_type_;
  }

  bool update_seed(SEXP payload) {
    if (seed_source_ && seed_source_->matches(payload)) return true;
    seed_source_.emplace(payload, protect_);
    seed_ = protect_(new_canonical_double_column(rows_));
    return add_constant_polled(payload, sums_.constant, seed_) && seed_source_->matches(payload);
  }

  bool prepare_step() {
    R_CheckUserInterrupt();
    if (!may_append() || !sums_.still_asks_for(committed_)) return false;
    SEXP column = protect_(source());
    SEXP payload = protect_(plain_double_payload(column));
    if (!source_is(column, payload) || !update_seed(payload)) return false;
    is_pending_ = true;
    at_bracket_generation();
    return source_is(column, payload) && may_bypass_methods(column) && may_append();
  }

  void commit_step() {
    SEXP column = protect_(r_columns::owned_share(seed_));
    SEXP name = protect_(Rf_ScalarString(sums_.target(committed_)));
    SEXP classes = protect_(r_support::stored_attribute(data_, R_ClassSymbol));
    SEXP state = protect_(new_reference_state(classes));
    step_counters.add(StepCounter::Appends);
    if (!mutation::append_data_column(data_, name, column)) raise_refused_append();
    is_pending_ = false;
    ++committed_;
    step_counters.add(StepCounter::Commits);
    class_changed_ = r_support::stored_attribute(data_, R_ClassSymbol) != classes;
    if (!class_changed_) mutation::mark_reference_data(data_, state, classes);
  }

  r_support::Protect& protect_;
  SEXP data_;
  NewSums sums_;
  R_xlen_t source_position_;
  R_xlen_t old_width_;
  R_xlen_t rows_;
  ElementSnapshot old_names_;
  TypeAttributes source_type_;
  guards::BracketGuardBindings guard_;
  std::optional<ElementSnapshot> seed_source_;
  SEXP seed_ = R_NilValue;
  int committed_ = 0;
  bool is_pending_ = false;
  bool class_changed_ = false;
};

SEXP assign(SEXP data, SEXP assignments, SEXP env, SEXP guard_env, r_support::Protect& protect) {
  if (XLENGTH(assignments) == 1 && replace_column(data, assignments, env, protect)) {
    return report_batch(1, false, R_NilValue);
  }
  const auto descriptor = describe_bracket(data, assignments, env, protect);
  if (!descriptor || !auto_grow_is_valid() ||
      !mutation::can_select_data_columns(data, XLENGTH(data) + descriptor->sums.count())) {
    return R_NilValue;
  }
  return BracketBatch(data, *descriptor, guard_env, protect).run();
}

}  // namespace

SEXP C_quarvel_probe_bracket_general_batch(SEXP data, SEXP assignments, SEXP guard_env) {
  const auto guard = take_fresh_assignments(assignments) ? guards::bracket_public_guard_quick
                                                         : guards::bracket_public_guard_full;
  SEXP env = guards::first_assignment_env(assignments);
  if (!is_batch(assignments) || !guards::is_environment(env) || !is_reference_table(data) ||
      !guard(guard_env, env)) {
    return R_NilValue;
  }
  r_support::Protect protect;
  return protect.release(assign(data, assignments, protect(env), guard_env, protect));
}

}  // namespace quarvel::fast_paths
