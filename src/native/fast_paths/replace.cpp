// replace(data, x = x + k) and replace(data, x = abs(-k)), over all rows.

#include <optional>

#include "native/columns/owned.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/replace_call.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/tables.h"
#include "native/guards/bypassed_closures.h"
#include "native/guards/s3_guard.h"
#include "native/guards/wrapper_guard.h"
#include "native/mutation/diagnostics.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/target.h"
#include "native/proofs/arithmetic_dependencies.h"

namespace quarvel::fast_paths {
namespace {

// Positions in the `spec` list; SpecLength comes out as 3, the length the list must have.
enum SpecField { Variable, Values, Where, SpecLength };

// Holds bare pointers and protects nothing, so the caller keeps the objects alive. holds() can be
// asked repeatedly and reads the dispatch lists from their environment each time.
struct ReplaceGuard {
  guards::FusedGuardEnvs fused;
  SEXP dependencies;
  SEXP s3_env;
  SEXP wrapper_env;
  SEXP values;

  bool has_dispatch_lists() const {
    const auto [tables, live, namespaces] = guards::S3Dispatch::read(s3_env);
    return r_support::has_type(tables, VECSXP) && r_support::has_type(live, VECSXP) &&
           r_support::has_type(namespaces, VECSXP);
  }

  bool holds() const {
    // The types of the dispatch lists are tested first, since fast_s3_guard() is handed those same
    // three objects.
    return has_dispatch_lists() && guards::public_fused_guard(fused, values, dependencies) &&
           proofs::caller_arithmetic_unchanged(values, dependencies) &&
           guards::fast_s3_guard(values, guards::S3Dispatch::read(s3_env)) &&
           guards::wrapper_guard_holds(wrapper_env);
  }
};

// Of a reference frame that has some, and no Stata metadata.
std::optional<R_xlen_t> replaceable_rows(SEXP data) {
  const auto rows = mutation::reference_frame_shape(data);
  // An empty optional is less than 0, so one comparison refuses both a table without a valid shape
  // and one with no rows.
  return rows > 0 && is_reference_table(data) ? rows : std::nullopt;
}

// Whatever further attributes it has: these are looked at only after the hook.
bool is_replaceable(SEXP column) {
  return plain_double_payload(column, Exposed::Accepted) != R_NilValue &&
         may_bypass_methods(column) && Rf_inherits(column, "dta_double") &&
         guards::has_texts(TypeAttributes::of(column).storage, {"double"});
}

std::optional<mutation::Placement> find_target(SEXP data, SEXP shared, SEXP name) {
  SEXP names = column_names(data);
  // `shared` holds one flag per column, so its length must match before a position in the names
  // may index it.
  if (names == R_NilValue || XLENGTH(shared) != XLENGTH(names)) return std::nullopt;
  const NameMatches matches = find_name(names, name);
  if (!matches.any()) return std::nullopt;
  // Where a name occurs more than once, the last match is taken. A flag of NA is refused, since it
  // says neither that the column is shared nor that it is not.
  const int flag = LOGICAL_ELT(shared, matches.last);
  if (flag == NA_LOGICAL || !is_replaceable(VECTOR_ELT(data, matches.last))) return std::nullopt;
  return mutation::Placement::in_table(data, matches.last, flag != FALSE);
}

bool is_private(const mutation::Target& target) {
  // Ownership is tested first, as the last question is put only to an owned column.
  return r_columns::is_owned_real(target.column()) && !target.needs_copy() &&
         r_columns::owned_is_private(target.column());
}

bool begins_with_class(SEXP x) {
  bool is_class = false;
  r_support::all_attributes(x, [&](SEXP tag, SEXP) {
    // Returning false stops the walk after one attribute, so the answer is about the first one
    // alone. A column with no attributes gives false.
    is_class = tag == R_ClassSymbol;
    return false;
  });
  return is_class;
}

// Whether `result`, which is the target or a copy made earlier, may take the new values.
bool may_write(const mutation::Target& target, SEXP result) {
  SEXP column = target.column();
  // This runs after the hook, so everything found out earlier is asked again. Writing in place
  // needs the column to be private still. A copy needs canonical attributes, with the class first
  // in both or in neither, so that the swap does not alter their order.
  return target.is_unchanged() && is_replaceable(column) &&
         has_canonical_double_attributes(column) &&
         (result == column ? is_private(target)
                           : has_canonical_double_attributes(result) &&
                                 begins_with_class(result) == begins_with_class(column));
}

bool write(const mutation::Target& target, const RightSide& side, SEXP result) {
  // A sum reads the old column and writes to another, because replace() never picks the in-place
  // route for sums. If a sum does not fit, the return below leaves the table with its old column.
  const bool fit = side.is_sum()
                       ? add_constant_checked(r_columns::owned_backing_or_self(target.column()),
                                              side.constant, result)
                       : fill_constant_checked(side.constant, result);
  if (!fit) return false;
  replace_counters.add(ReplaceCounter::Writes);
  // These facts are recorded only once the checked write has succeeded, and before the column is
  // put into the table.
  r_columns::owned_state(result).no_na = r_columns::Fact::True;
  r_columns::owned_state(result).finite_double = true;
  // A column written in place is already in the table, so only a copy has to be put there.
  if (result != target.column()) target.replace_with(result);
  replace_counters.add(ReplaceCounter::Commits);
  return true;
}

// Gives whether the guards, which a hook may have broken, still hold.
bool run_hook(const ReplaceGuard& guard) {
  R_CheckUserInterrupt();
  if (!mutation::precommit_hook_armed()) return true;
  mutation::run_precommit_hook();
  return guard.holds();
}

bool replace(SEXP data, SEXP shared, const ReplaceGuard& guard, r_support::Protect& protect) {
  // The counters mark how far a call came: admitted, target found, prepared, written, committed. A
  // call that stops early leaves the later ones as they were.
  if (!guard.holds()) return false;
  replace_counters.add(ReplaceCounter::Admitted);
  // The current environment is the frame of the R function that made this native call, and its
  // variables are what ReplaceCall reads.
  const auto call = ReplaceCall::read(R_GetCurrentEnv(), data, shared, guard.values, protect);
  if (!call) return false;
  const auto rows = replaceable_rows(data);
  const auto placement = rows ? find_target(data, shared, call->target()) : std::nullopt;
  if (!placement) return false;
  replace_counters.add(ReplaceCounter::Targets);
  if (placement->forces_copy) replace_counters.add(ReplaceCounter::FlaggedTargets);

  SEXP names = protect(column_names(data));
  // The pointer alone would miss names edited in place, and the elements alone would miss a new
  // vector with equal text. Both are compared after the hook.
  const ElementSnapshot old_names(names, protect);
  const mutation::Target target(*placement, protect);
  // abs(-k) gives every row the same value, so the old ones are not needed and a private column
  // can be overwritten. A sum gets a new column, which keeps the old values whole until the swap.
  const bool in_place = !call->right_side().is_sum() && abs_mode.get() && is_private(target);
  SEXP result = in_place ? target.column() : protect(new_double_column_like(target.column()));
  replace_counters.add(ReplaceCounter::Prepared);

  // The hook must come first, because it can undo what was checked above. Each test then stops the
  // chain on failure, so write() runs only when all of them have passed.
  return run_hook(guard) && is_owned_table(data) && replaceable_rows(data) == rows &&
         column_names(data) == names && old_names.matches(names) && call->is_unchanged() &&
         may_write(target, result) && write(target, call->right_side(), result);
}

}  // namespace

bool accepts_replace_syntax(SEXP variable, SEXP values) {
  return unique_repl_mode.get() && parse_replace_syntax(variable, values);
}

SEXP C_quarvel_probe_unique_repl(SEXP data, SEXP shared, SEXP spec, SEXP dependencies, SEXP s3_env,
                                 SEXP base_env, SEXP, SEXP vctrs_env, SEXP, SEXP bypassed_env,
                                 SEXP wrapper_env) {
  // The syntax is checked before the guards are gathered, so a call of another form ends here with
  // FALSE.
  if (!r_support::is_ordinary(spec, VECSXP, SpecLength) ||
      !accepts_replace_syntax(VECTOR_ELT(spec, Variable), VECTOR_ELT(spec, Values))) {
    return r_support::r_flag(false);
  }
  r_support::Protect protect;
  // The values are positional and follow the order of the fields, with base, bypassed and vctrs
  // inside the first.
  const ReplaceGuard guard = {{base_env, bypassed_env, vctrs_env},
                              dependencies,
                              s3_env,
                              wrapper_env,
                              protect(VECTOR_ELT(spec, Values))};
  return r_support::r_flag(protect.release(replace(data, shared, guard, protect)));
}

}  // namespace quarvel::fast_paths
