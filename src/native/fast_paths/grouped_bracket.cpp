// `data[, y := x + 1, by = g]`. The sums do not depend on the groups, which are planned only for
// the R code that finishes whatever steps are left.

#include <optional>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/fast_paths/assignments.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/guards/grouped_bracket_pins.h"
#include "native/guards/grouped_pins.h"
#include "native/guards/plain_pins.h"
#include "native/guards/s3_guard.h"
#include "native/mutation/append.h"
#include "native/mutation/arguments.h"
#include "native/mutation/diagnostics.h"
#include "native/mutation/selection.h"

namespace quarvel::fast_paths {
namespace {

// The order of the tests matters. Owned columns are ALTREP too, so they have to be judged before
// the test that admits only compact ones. Among ordinary vectors, a classed one must be a
// canonical double, so a factor or a classed list is refused, while a bare atomic vector or list
// passes.
bool is_supported_column(SEXP x) {
  if (mutation::has_dim(x)) return false;
  if (r_columns::is_owned_real(x))
    return R_altrep_data2(x) == R_NilValue && r_columns::is_dta_double_class(x, false);
  if (ALTREP(x))
    return r_columns::compact_numeric_of(x) != nullptr && r_columns::is_dta_double_class(x, true);
  if (Rf_isObject(x)) return is_canonical_double(x);
  return !Rf_isS4(x) && (Rf_isVectorAtomic(x) || r_support::has_type(x, VECSXP));
}

template <class Holds>
bool all_columns(SEXP data, Holds holds) {
  return guards::all_positions(XLENGTH(data),
                               [&](R_xlen_t i) { return holds(VECTOR_ELT(data, i)); });
}

// All that a step relies on in the table.
struct Layout {
  R_xlen_t width;
  R_xlen_t rows;
  // Both positions count from 0, as VECTOR_ELT does.
  R_xlen_t source;
  R_xlen_t by;

  // Lets a step compare a fresh reading with the layout it expects, in all four fields at once.
  bool operator==(const Layout&) const = default;
};

std::optional<Layout> read_layout(SEXP data, const NewSums& sums, SEXP by_symbol) {
  SEXP names = column_names(data);
  if (names == R_NilValue || ALTREP(data) || !is_reference_table(data) ||
      !has_only_table_attributes(data) ||
      !column_symbol_is_free(sums.env, sums.source, guards::Reach::GlobalOrNamespace)) {
    return std::nullopt;
  }
  // Each name has to match exactly one column, and the two columns must differ.
  const auto source = find_name(names, PRINTNAME(sums.source), utf8_names_equal).only();
  const auto by = find_name(names, PRINTNAME(by_symbol), utf8_names_equal).only();
  if (!source || !by || source == by || !is_canonical_double(VECTOR_ELT(data, *source))) {
    return std::nullopt;
  }
  const R_xlen_t rows = XLENGTH(VECTOR_ELT(data, *source));
  const auto fits = [&](SEXP x) { return is_supported_column(x) && XLENGTH(x) == rows; };
  // Every column must be of a supported kind and as long as the source. An empty table is turned
  // down.
  if (rows == 0 || !has_automatic_row_names(data, rows) || !all_columns(data, fits)) {
    return std::nullopt;
  }
  return Layout{XLENGTH(data), rows, *source, *by};
}

// The pins matter when the key is a canonical double, owned or not, because
// KeyColumn::may_be_read() asks for them too, and when some column is a classed ordinary vector. A
// table with a compact key and otherwise only ALTREP or unclassed columns does without them.
bool needs_plain_pins(SEXP data, const Layout& layout) {
  return is_canonical_double(VECTOR_ELT(data, layout.by)) ||
         !all_columns(data, [](SEXP x) { return ALTREP(x) || !Rf_isObject(x); });
}

// What must stay true of the R session for the batch to go on. Nothing is cached: each call of
// holds() tests everything again and reads the S3 dispatch lists afresh. Only the choice whether
// to include the plain pins is made once, from the first layout.
struct GroupedBracketGuard {
  SEXP caller;
  SEXP pin_env;
  SEXP s3_env;
  bool with_plain_pins;

  bool holds() const {
    return grouped_bracket_profile.measure(Stage::Guard, [this] {
      return guards::grouped_pins_hold() && guards::grouped_bracket_pins_hold(pin_env) &&
             guards::is_unbound(R_GlobalEnv, r_support::symbol<"vec_proxy_equal.data.frame">()) &&
             guards::gen_s3_guard(caller, guards::S3Dispatch::read(s3_env)) &&
             (!with_plain_pins || guards::plain_public_pins_unchanged());
    });
  }
};

// Appends the new columns one at a time, in the order of the assignments. committed_ is both the
// number of steps done and the index of the next one, so a batch that stops early tells the R code
// where to go on.
class GroupedBatch {
 public:
  GroupedBatch(SEXP data, const NewSums& sums, SEXP by_symbol, const Layout& layout,
               const GroupedBracketGuard& guard, r_support::Protect& protect)
      : protect_(protect),
        data_(data),
        sums_(sums),
        by_symbol_(by_symbol),
        layout_(layout),
        guard_(guard) {}

  // Gives the steps done, the plan, whether the table must be marked anew, an environment for the R
  // code's use, and a step that is computed but not committed. Or R's NULL, with nothing done.
  SEXP run() {
    if (!admit()) return R_NilValue;
    batch_counters.add(BatchCounter::Admitted);
    const int limit = grouped_bracket_step_limit(sums_.count());
    // run_step() is called before needs_marking_ is read, so a step that asks for marking is still
    // counted, but ends the loop without the hook. With a limit of 3 and marking needed at the
    // second step, the hook runs once, with 1, and the answer reports 2 steps.
    while (committed_ < limit && run_step() && !needs_marking_) {
      SEXP step = protect_(Rf_ScalarInteger(committed_));
      after_grouped_bracket_step(sums_.env, step);
    }
    return r_support::r_list({protect_(Rf_ScalarInteger(committed_)), plan_,
                              protect_(r_support::r_flag(needs_marking_)),
                              protect_(new_environment()), pending_step_});
  }

 private:
  bool admit() {
    // Room is asked for all the new columns at once, before any work is done.
    if (!guard_.holds() ||
        !mutation::can_select_data_columns(data_, layout_.width + sums_.count())) {
      return false;
    }
    SEXP keys = protect_(VECTOR_ELT(data_, layout_.by));
    SEXP name = protect_(Rf_ScalarString(PRINTNAME(by_symbol_)));
    plan_ = protect_(grouped_bracket_profile.measure(
        Stage::Plan, [&] { return C_quarvel_probe_grouped_bracket_selection(keys, name); }));
    // Planning runs hooks of its own, so the guard is tested again, and the key column must still
    // be the very object that was planned.
    return plan_ != R_NilValue && guard_.holds() && holds_column(data_, layout_.by, keys);
  }

  // Reads everything again, because hooks run between steps. The comparison expects layout_ with
  // the width that commit() has counted up, so a column added by anyone else stops the batch. So
  // does a target name that is already taken.
  bool is_ready() const {
    return generates_doubles() && sums_.still_asks_for(committed_) && guard_.holds() &&
           read_layout(data_, sums_, by_symbol_) == layout_ &&
           !find_name(column_names(data_), sums_.target(committed_), utf8_names_equal).any();
  }

  bool run_step() {
    // Comes before is_ready(), so that whatever happens during the interrupt check is covered by
    // the tests.
    R_CheckUserInterrupt();
    if (!is_ready()) return false;
    const auto start = grouped_bracket_profile.start();
    SEXP column = protect_(new_canonical_double_column(layout_.rows));
    // is_ready() has just found the source to be a canonical double, so this is its vector and not
    // R's NULL.
    SEXP payload = plain_double_payload(VECTOR_ELT(data_, layout_.source));
    // A missing or unfit sum ends the batch without a pending step, and the R code starts this
    // step from the beginning.
    if (!add_constant_checked(payload, sums_.constant, column)) return false;

    before_grouped_generation(sums_.env);
    // The hook may have disturbed the guard. The sums are already computed, so they are handed
    // over and not thrown away. The flag is false here, and true when only the table's class
    // vector stands in the way further down.
    if (!guard_.holds()) return hand_back(column, false);
    mutation::run_grouped_output_hook();
    grouped_bracket_profile.record(Stage::Generation, start);

    SEXP classes = protect_(r_support::stored_attribute(data_, R_ClassSymbol));
    if (!r_support::is_vector_of(classes, STRSXP, TABLE_CLASS_COUNT))
      return hand_back(column, true);
    commit(column, classes);
    return true;
  }

  // Ends the batch.
  bool hand_back(SEXP column, bool generated) {
    SEXP flag = protect_(r_support::r_flag(generated));
    // committed_ is not advanced, so the description is of the first step that is not in the
    // table.
    pending_step_ = protect_(sums_.describe_step(committed_, layout_.rows, column, flag));
    return false;
  }

  void commit(SEXP column, SEXP classes) {
    using mutation::BracketAppend;
    SEXP name = protect_(Rf_ScalarString(sums_.target(committed_)));
    SEXP state = protect_(new_reference_state(classes));
    const BracketAppend outcome = grouped_bracket_profile.measure(Stage::Append, [&] {
      return mutation::append_bracket_column(data_, name, column, state, classes);
    });
    if (outcome == BracketAppend::NoRoom) raise_refused_append();
    // A column that needs marking has been appended all the same. The width and the step count
    // therefore go up together, which the next is_ready() relies on.
    needs_marking_ = outcome == BracketAppend::NeedsMarking;
    ++layout_.width;
    ++committed_;
    batch_counters.add(BatchCounter::Commits);
  }

  r_support::Protect& protect_;
  SEXP data_;
  NewSums sums_;
  SEXP by_symbol_;
  Layout layout_;
  GroupedBracketGuard guard_;
  SEXP plan_ = R_NilValue;
  SEXP pending_step_ = R_NilValue;
  int committed_ = 0;
  bool needs_marking_ = false;
};

// The argument of a call that has one and was written in `env`. Else a null pointer.
SEXP expression_in(SEXP quosure, SEXP env) {
  // A quosure is a one-sided formula, a call of length 2 whose second element is the expression.
  // The null pointer keeps "no such expression" apart from an expression that is R's NULL.
  const bool is_there = r_support::has_type(quosure, LANGSXP) && Rf_length(quosure) == 2 &&
                        guards::quosure_env(quosure) == env;
  return is_there ? guards::quosure_expression(quosure) : nullptr;
}

}  // namespace

SEXP C_quarvel_probe_grouped_bracket_batch(SEXP data, SEXP assignments, SEXP by, SEXP empty,
                                           SEXP caller, SEXP pin_env, SEXP s3_env) {
  batch_counters.add(BatchCounter::Attempts);
  // The caller may be given as a quosure or as the environment itself.
  SEXP env = r_support::has_type(caller, LANGSXP) ? guards::quosure_env(caller) : caller;
  SEXP by_symbol = expression_in(by, env);
  SEXP names = column_names(data);
  // The null test has to come first, as the others look into the symbol. `empty` must be a quosure
  // of NULL in the empty environment; anything else, a malformed quosure included, differs from
  // R_NilValue and is refused.
  if (by_symbol == nullptr || !r_support::has_type(by_symbol, SYMSXP) || is_dotted(by_symbol) ||
      expression_in(empty, R_EmptyEnv) != R_NilValue || names == R_NilValue ||
      !auto_grow_is_valid() || !generates_doubles()) {
    return R_NilValue;
  }
  return r_support::with_protection([&](r_support::Protect& protect) {
    const auto sums =
        NewSums::read(assignments, env, ValuesAs::Formula, names, utf8_names_equal, protect);
    // Only `+ 1` is taken, so `y := x + 2` is left to the R code.
    if (!sums || sums->constant != 1) return R_NilValue;
    const auto layout = read_layout(data, *sums, by_symbol);
    if (!layout) return R_NilValue;
    const GroupedBracketGuard guard = {env, pin_env, s3_env, needs_plain_pins(data, *layout)};
    return GroupedBatch(data, *sums, by_symbol, *layout, guard, protect).run();
  });
}

}  // namespace quarvel::fast_paths
