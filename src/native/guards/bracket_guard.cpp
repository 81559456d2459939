/*
 * Decides whether a bracket assignment made from a given environment would meet the R code that
 * the fast path stands in for. The full and the quick guard read their references from the guard's
 * environment and run the same tests, differing only in how each snapshot is checked. A path that
 * runs R code between two checks can capture the references first and pass them to the captured
 * guard, which then does not read the guard's environment again.
 */
#include "native/guards/bracket_guard.h"

#include <algorithm>

#include "native/guards/closures.h"
#include "native/guards/quosures.h"
#include "native/guards/routines.h"
#include "native/guards/snapshot.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t SNAPSHOT_COUNT = 4;
// Both bounds are allowed. Without the lower one, an empty list would pass, having nothing to
// compare.
constexpr R_xlen_t MIN_PRIMITIVES = 18;
constexpr R_xlen_t MAX_PRIMITIVES = 128;
constexpr R_xlen_t BATCH_ASSIGNMENTS = 5;

// Methods of `names` and `length` that must not exist for a table's classes. length.vornel is left
// out because it must exist, and bracket_methods_pinned checks it against a known closure.
const r_support::LazySymbol ABSENT_METHODS[] = {
    "names.vornel",     "names.quarvel_ref_data",  "names.tbl_df",  "names.tbl",
    "names.data.frame", "length.quarvel_ref_data", "length.tbl_df", "length.tbl",
    "length.data.frame"};

using SnapshotCheck = bool (*)(SEXP);

BracketGuardBindings read_bindings(SEXP guard_env) {
  return {value_of<"snapshots">(guard_env), S3Dispatch::read(guard_env),
          value_of<"primitives">(guard_env), value_of<"length_method">(guard_env)};
}

bool snapshots_pass(SEXP snapshots, SnapshotCheck check) {
  return is_list_of(snapshots, SNAPSHOT_COUNT) &&
         all_positions(SNAPSHOT_COUNT, [&](R_xlen_t i) { return check(VECTOR_ELT(snapshots, i)); });
}

// The names of the list say which variable of base must hold each element. A list without names,
// or with a different number of them, is refused before any is read.
bool primitives_unchanged(SEXP primitives) {
  if (TYPEOF(primitives) != VECSXP) return false;
  const R_xlen_t count = XLENGTH(primitives);
  SEXP names = r_support::stored_attribute(primitives, R_NamesSymbol);
  return count >= MIN_PRIMITIVES && count <= MAX_PRIMITIVES &&
         r_support::is_vector_of(names, STRSXP, count) && all_positions(count, [&](R_xlen_t i) {
           SEXP name = symbol_named(STRING_ELT(names, i));
           return is_bound_to(R_BaseEnv, name, VECTOR_ELT(primitives, i));
         });
}

// Whether `expected` is registered, and is all that the caller can see. R's NULL expects none.
bool is_only_method(SEXP caller, SEXP table, SEXP name, SEXP expected) {
  const auto has_no_other = [&](SEXP env) {
    return is_unbound(env, name) || table_entry_is(env, name, expected);
  };
  // The walk from the caller stops below base, so base is asked separately. The table must hold
  // the expected method itself: being unbound is enough for an environment, but not for the table.
  return holds_along(caller, Reach::BelowBase, has_no_other) && has_no_other(R_BaseEnv) &&
         table_entry_is(table, name, expected);
}

bool bracket_methods_pinned(SEXP caller, SEXP table, SEXP length_method) {
  const auto is_absent = [&](SEXP name) { return is_only_method(caller, table, name, R_NilValue); };
  // A length method of R's NULL has to be refused here, since is_only_method would take it to mean
  // that no method is expected.
  return is_closure(length_method) && std::ranges::all_of(ABSENT_METHODS, is_absent) &&
         is_only_method(caller, table, r_support::symbol<"length.vornel">(), length_method);
}

// The dispatch check comes before the methods because they read the table of base from the same
// bindings. `check` is all that sets a full guard apart from a quick one.
bool bracket_public_guard(const BracketGuardBindings& bindings, SEXP caller, SnapshotCheck check) {
  return unbound_along(caller, Reach::GlobalOrNamespace, r_support::symbol<"x">()) &&
         snapshots_pass(bindings.snapshots, check) && primitives_unchanged(bindings.primitives) &&
         bracket_s3_guard_check(caller, bindings.dispatch) &&
         bracket_methods_pinned(caller, bindings.dispatch.at(Place::BaseTable),
                                bindings.length_method);
}

}  // namespace

bool bracket_public_guard_full(SEXP guard_env, SEXP caller) {
  return bracket_public_guard(read_bindings(guard_env), caller, snapshot_check);
}

bool bracket_public_guard_quick(SEXP guard_env, SEXP caller) {
  return bracket_public_guard_captured(read_bindings(guard_env), caller);
}

// The six values go on the caller's protection stack. R code may rebind the variables of guard_env
// afterwards, and without this the old values could be collected while the caller still compares
// with them.
BracketGuardBindings capture_bracket_guard_bindings(SEXP guard_env, r_support::Protect& protect) {
  const BracketGuardBindings held = read_bindings(guard_env);
  for (SEXP value : {held.snapshots, held.dispatch.tables, held.dispatch.live,
                     held.dispatch.namespaces, held.primitives, held.length_method}) {
    protect(value);
  }
  return held;
}

bool bracket_public_guard_captured(const BracketGuardBindings& captured, SEXP caller) {
  return bracket_public_guard(captured, caller, snapshot_bindings_unchanged);
}

SEXP C_quarvel_probe_bracket_public_guard(SEXP guard_env, SEXP assignments) {
  // The length is tested first, so the first assignment is looked for only in a batch of five.
  return r_support::r_flag(is_list_of(assignments, BATCH_ASSIGNMENTS) &&
                           bracket_public_guard_full(guard_env, first_assignment_env(assignments)));
}

SEXP C_quarvel_probe_bracket_public_live(SEXP guard_env, SEXP assignments) {
  return r_support::r_flag(
      bracket_public_guard_quick(guard_env, first_assignment_env(assignments)));
}

// Takes the caller's environment itself, where the other two probes find it from the first
// assignment.
SEXP C_quarvel_probe_bracket_public_live_caller(SEXP guard_env, SEXP env) {
  return r_support::r_flag(bracket_public_guard_quick(guard_env, env));
}

}  // namespace quarvel::guards
