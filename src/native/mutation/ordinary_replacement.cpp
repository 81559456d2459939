/*
 * Replaces selected elements of an ordinary or owned column in two phases. patch_ordinary_column
 * settles the target, rows and value mode, and stage_values builds the new values in a vector of
 * their own, raising type and width errors while the column is still untouched. commit then writes
 * them into the column, or into a copy that takes its place. One row plan serves both phases, so a
 * staged vector with one element per row is matched by position.
 */
#include "native/mutation/ordinary_replacement.h"

#include <algorithm>
#include <optional>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/mutation/arguments.h"
#include "native/mutation/cell_writes.h"
#include "native/mutation/storage_fit.h"
#include "native/mutation/string_fit.h"
#include "native/mutation/values.h"

namespace quarvel::mutation {
namespace {

// An ALTREP column must be an owned one, and outside a generic placement it must be capturable
// too.
bool is_admitted(const Placement& placement) {
  SEXP column = placement.column;
  if (!ALTREP(column)) return is_column_type(column);
  return r_columns::is_owned_column(column) &&
         (placement.is_generic() || r_columns::is_capturable_column(column));
}

template <class Cell>
void copy_each(SEXP from, Cell (*element)(SEXP, R_xlen_t), Cell* to, R_xlen_t count) {
  // A null pointer means that the vector has no memory to offer without being materialised, so its
  // elements are then fetched one by one.
  if (const void* const cells = DATAPTR_OR_NULL(from)) {
    std::copy_n(static_cast<const Cell*>(cells), count, to);
  } else {
    r_support::for_each_polled(count, [&](R_xlen_t i) { to[i] = element(from, i); });
  }
}

template <class Cell>
void gather_each(SEXP from, Cell (*element)(SEXP, R_xlen_t), Cell* to, const RowPlan& rows) {
  const auto* const cells = static_cast<const Cell*>(DATAPTR_OR_NULL(from));
  // i counts the selected rows and row is the position in the source: zero-based rows 5 and 2 fill
  // to[0] from 5 and to[1] from 2.
  rows.for_each([&](R_xlen_t i, R_xlen_t row) {
    to[i] = cells != nullptr ? cells[row] : element(from, row);
  });
}

SEXP stage_strings(SEXP values, SEXP column, const RowPlan& rows, ValueMode mode) {
  r_support::Protect protect;
  const StringValues strings(values, rows, mode, REPLACEMENT, protect);
  const ReplacementWidth width(column);
  SEXP staged = protect(Rf_allocVector(STRSXP, value_count(mode, rows)));
  strings.for_each([&](R_xlen_t i, SEXP string) {
    SET_STRING_ELT(staged, i, string);
    width.check(string);
  });
  return protect.release(staged);
}

// As R's doubles, and as the storage that the column declares, if it does, would give them back.
SEXP stage_doubles(SEXP values, const std::optional<columns::CompactFormat>& declared,
                   const RowPlan& rows, ValueMode mode) {
  r_support::Protect protect;
  const NumericValues numbers(values, rows, mode, protect);
  const StorageStaging staging(declared.value_or(columns::CompactFormat{}), numbers);
  SEXP staged = protect(r_columns::allocate_to_fill(REALSXP, numbers.count()));
  numbers.for_each_batch([&](R_xlen_t first, Numbers batch) {
    // The default format above only lets staging be built; decode runs only for a declared one.
    if (declared) return staging.decode(batch, REAL(staged) + first);
    std::ranges::copy(batch, REAL(staged) + first);
  });
  return protect.release(staged);
}

SEXP stage_values(SEXP values, SEXP column, const RowPlan& rows, ValueMode mode) {
  const std::optional<columns::CompactFormat> declared = r_columns::declared_storage(column);
  // Coerced values are staged as doubles whatever their own type, so only uncoerced ones need pass
  // the type test below.
  const bool coerced = TYPEOF(values) != TYPEOF(column) && takes_type_of(column, values);
  if (stages_through_storage(declared, values) || coerced) {
    return stage_doubles(values, declared, rows, mode);
  }
  if (TYPEOF(values) != TYPEOF(column)) Rf_error("%s", STORAGE_MISMATCH);
  if (TYPEOF(values) == STRSXP) return stage_strings(values, column, rows, mode);
  // Per-row values have the target's length, so only those at selected rows are kept; otherwise
  // the vector is taken whole.
  return mode == ValueMode::PerTargetRow ? elements_at(values, rows) : copy_elements(values);
}

void write_staged(SEXP column, const RowPlan& rows, SEXP staged) {
  if (r_columns::is_owned_column(column)) r_columns::owned_prepare_write(column, false);
  SEXP vector = r_columns::owned_backing_or_self(column);
  if (TYPEOF(vector) == STRSXP) return write_strings(vector, rows, staged);
  write_numbers(vector, rows, staged);
}

// The new column as a vector of its own. Old values are copied only when some of them will stay.
SEXP patched_copy(const Target& target, const RowPlan& rows, SEXP staged) {
  // One value for ten rows has length 1, not 10, so it is spread over a new vector instead of
  // becoming the column itself.
  if (rows.covers_all() && XLENGTH(staged) == target.length()) return staged;
  r_support::Protect protect;
  SEXP old = protect(r_columns::owned_backing_or_self(target.column()));
  SEXP copy = protect(rows.covers_all() ? r_columns::allocate_to_fill(TYPEOF(old), target.length())
                                        : copy_elements(old));
  if (!rows.covers_all()) {
    r_columns::count_copied_bytes(r_columns::CopyCounter::MutationTargetCopy,
                                  r_columns::data_bytes(copy));
  }
  write_staged(copy, rows, staged);
  return protect.release(copy);
}

void commit(const Target& target, const RowPlan& rows, SEXP staged) {
  SEXP column = target.column();
  poll_write_interrupt();
  target.check_unchanged();
  // Writing in place needs a target that asks for no copy and, for an owned column, a private
  // backing; otherwise the change goes into a copy.
  if (!target.needs_copy() &&
      (!r_columns::is_owned_column(column) || r_columns::owned_is_private(column))) {
    return write_staged(column, rows, staged);
  }
  r_support::Protect protect;
  SEXP copy = protect(patched_copy(target, rows, staged));
  if (r_columns::is_owned_column(column)) copy = protect(r_columns::owned_adopt(copy));
  SHALLOW_DUPLICATE_ATTRIB(copy, column);
  // Allocation can start garbage collection, whose finalizers may run R code, so the target is
  // checked again just before the swap.
  target.check_unchanged();
  target.replace_with(copy);
  protect.release();
}

}  // namespace

bool patch_ordinary_column(const Placement& placement, SEXP rows, SEXP values) {
  if (!is_admitted(placement)) return false;
  r_support::Protect protect;
  const Target target(placement, protect);
  RowPlan plan(rows, target.length(), protect);
  const ValueMode mode = choose_value_mode(values, plan);

  if (!plan.covers_all()) {
    plan.take_snapshot(
        {r_support::r_scratch<R_xlen_t>(plan.count()), static_cast<std::size_t>(plan.count())});
  }
  // An empty selection still stages its values, so a wrong type raises even when there is nothing
  // to write.
  SEXP staged = protect(stage_values(values, target.column(), plan, mode));
  r_columns::count_copied_bytes(r_columns::CopyCounter::StagedNew, r_columns::data_bytes(staged));
  if (plan.count() > 0) commit(target, plan, staged);
  return protect.release(true);
}

SEXP copy_elements(SEXP x) {
  if (TYPEOF(x) == STRSXP) return r_columns::ordinary_strings(x);
  r_support::Protect protect;
  const R_xlen_t count = XLENGTH(x);
  SEXP copy = protect(r_columns::allocate_to_fill(TYPEOF(x), count));
  switch (TYPEOF(x)) {
    case LGLSXP: copy_each(x, LOGICAL_ELT, LOGICAL(copy), count); break;
    case INTSXP: copy_each(x, INTEGER_ELT, INTEGER(copy), count); break;
    // Any other type is read as double, so callers must pass only the types the header names.
    default: copy_each(x, REAL_ELT, REAL(copy), count);
  }
  return protect.release(copy);
}

SEXP elements_at(SEXP x, const RowPlan& rows) {
  r_support::Protect protect;
  SEXP gathered = protect(r_columns::allocate_to_fill(TYPEOF(x), rows.count()));
  switch (TYPEOF(x)) {
    case LGLSXP: gather_each(x, LOGICAL_ELT, LOGICAL(gathered), rows); break;
    case INTSXP: gather_each(x, INTEGER_ELT, INTEGER(gathered), rows); break;
    default: gather_each(x, REAL_ELT, REAL(gathered), rows);
  }
  return protect.release(gathered);
}

}  // namespace quarvel::mutation
