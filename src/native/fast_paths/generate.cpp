/*
 * Holds the steps that generate shares between its grouped and ungrouped forms. A call is read
 * only if it covers the table's rows in order, names no placement and makes doubles. An attempt
 * runs under protection and answers with an R flag, and the append allocates first, rechecks next
 * and changes the table last.
 */
#include "native/fast_paths/generate.h"

#include "native/fast_paths/doubles.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/mutation/append.h"
#include "native/proofs/attribute_plan.h"

namespace quarvel::fast_paths {

std::optional<guards::GenArguments> read_generate_call(SEXP frame, SEXP data) {
  if (guards::value_of<"data">(frame) != data || !covers_all_rows_in_order(frame) ||
      guards::value_of<"placement">(frame) != R_NilValue || !generates_doubles()) {
    return std::nullopt;
  }
  return guards::gen_arguments(frame);
}

SEXP attempt_generate(GenerateProbes& path,
                      support::FunctionRef<bool(r_support::Protect&)> generate) {
  // A path that is off is not counted as an attempt.
  if (!path.mode.get()) return r_support::r_flag(false);
  path.counters.add(GenerateProbes::Counter::Attempts);
  return r_support::r_flag(r_support::with_protection(generate));
}

bool append_sum(GenerateProbes& path, SEXP data, const guards::GenArguments& call, SEXP payload,
                support::FunctionRef<bool()> is_unchanged, r_support::Protect& protect) {
  SEXP column = protect(new_canonical_double_column(XLENGTH(payload)));
  path.counters.add(GenerateProbes::Counter::Prepared);
  if (!has_reference_class(data)) return false;
  SEXP classes = protect(r_support::stored_attribute(data, R_ClassSymbol));
  SEXP state = protect(new_reference_state(classes));
  SEXP name = protect(Rf_ScalarString(call.target));

  // The interrupt check and the hook sit between the allocations and the checks, so a change made
  // by the hook is seen by is_unchanged(). The chain stops at the first failure, and the table is
  // reached only by its last step. The class vector must be the same object as before, not just an
  // equal one, because `state` was made from it.
  R_CheckUserInterrupt();
  path.stage_hook.run_once();
  const bool appended = is_unchanged() &&
                        r_support::stored_attribute(data, R_ClassSymbol) == classes &&
                        add_constant_checked(payload, call.constant, column) &&
                        mutation::append_reference_column(data, name, column, state, classes);
  if (appended) path.counters.add(GenerateProbes::Counter::Commits);
  return appended;
}

SEXP C_quarvel_canonical_generate_attributes(SEXP attributes, SEXP env, SEXP state) {
  return r_support::r_flag(proofs::canonical_generate_attributes(attributes, env, state));
}

}  // namespace quarvel::fast_paths
