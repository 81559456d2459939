// Replacing values of a table's column, by the cheapest of three means that suits the column.
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/routines.h"
#include "native/columns/sharing.h"
#include "native/columns/vectors.h"
#include "native/mutation/numeric_replacement.h"
#include "native/mutation/ordinary_replacement.h"
#include "native/mutation/patch.h"
#include "native/mutation/routines.h"
#include "native/mutation/target.h"
#include "native/support/objects.h"

namespace quarvel::mutation {
namespace {

// Compares the address of the storage that both columns resolve to, not the strings in it, so two
// equal but separate dictionaries count as different. A column that resolves to NULL has no match.
bool have_same_dictionary(SEXP a, SEXP b) {
  SEXP first = r_columns::dictstring_resolve(a);
  SEXP second = r_columns::dictstring_resolve(b);
  return first != R_NilValue && second != R_NilValue &&
         &r_columns::dictstring_storage(first) == &r_columns::dictstring_storage(second);
}

// A column that can be patched without the original showing it. A column already expanded into
// R's memory is copied into one of the frame's own, so that the next replacement writes in place.
SEXP detached_copy(SEXP column, bool keeps_values) {
  // The order of these tests matters: a foreign ALTREP column is taken out first, so the ALTREP
  // columns that reach the view below are neither foreign nor owned.
  if (is_foreign_altrep(column)) return copy_generic_altrep(column, keeps_values);
  if (r_columns::is_owned_column(column) ||
      (r_columns::can_be_proxied(column) && r_columns::is_materialized(column)))
    return r_columns::owned_capture(column);
  if (!ALTREP(column)) return r_columns::C_quarvel_metadata_copy(column);
  r_support::Protect protect;
  SEXP view = protect(r_columns::make_metadata_proxy(column, r_columns::ProxyMode::View));
  // Only as a materialised proxy is it held to the storage of the original.
  if (r_columns::describe_materialized_numeric(column)) DATAPTR_RO(view);
  return protect.release(view);
}

// The last resort of C_quarvel_patch_slot(), for a column that neither of the other means took.
// The values go into a copy, and the table gets it only once the patch has ended, so an error on
// the way leaves the old column in its slot.
void patch_detached_copy(const Placement& placement, SEXP rows, SEXP values) {
  // This holds for a whole replacement only. With a selection, values from the same dictionary may
  // still land on other rows, so that case goes on.
  if (rows == R_NilValue && have_same_dictionary(placement.column, values)) return;
  r_support::Protect protect;
  // R's own wrapper over a shared vector may swap in a copy of it once asked for its data, which
  // would pass for a change made by R code: so it is asked before the target is taken.
  if (rows != R_NilValue && is_foreign_altrep(placement.column)) {
    static_cast<void>(DATAPTR_OR_NULL(protect(placement.column)));
  }
  const Target target(placement, protect);
  // With nothing to write the column stays in its slot and no copy is made, but unsuitable values
  // must still raise.
  if (target.length() == 0 || (rows != R_NilValue && Rf_xlength(rows) == 0)) {
    patch_column(target.column(), rows, values, Journaling::On);  // only checks
  } else {
    // A NULL selection overwrites every cell, so the old values need to be carried into the copy
    // only when there are rows.
    SEXP copy = protect(detached_copy(target.column(), rows != R_NilValue));
    // No journal is needed here: the table does not hold the copy yet, and a failed patch just
    // drops it.
    patch_column(copy, rows, values, Journaling::Off);
    // Has to come before the swap, which would otherwise cover up a change made to the column in
    // the meantime.
    target.check_unchanged();
    target.replace_with(copy);
  }
  protect.release();
}

// Where the cells of a column live and how many bytes one takes. The defaults serve columns that
// are neither compact nor owned, which are reported as neither private nor exposed.
struct Backing {
  const void* address;
  std::size_t width;
  bool is_private = false;
  bool exposed = false;
};

// For a compact or owned column the address is that of its backing. For the rest it is that of an
// R object, the expanded vector or the column itself, so it serves to compare identity and not to
// read cells.
Backing backing_of(SEXP column) {
  if (const columns::CompactNumeric* record = r_columns::writable_compact_numeric(column)) {
    return {record->cells, record->width(), compact_backing_private(column)};
  }
  const std::size_t width = r_columns::element_bytes(TYPEOF(column));
  if (r_columns::is_owned_column(column)) {
    return {r_columns::owned_backing(column), width, r_columns::owned_is_private(column),
            r_columns::owned_state(column).exposed};
  }
  return {r_columns::describe_materialized_numeric(column) ? R_altrep_data2(column) : column,
          width};
}

// Counts the layers down to the first column that is not an unexpanded proxy. A proxy of a proxy
// of a plain vector gives 2, and an owned column starts from 1. Ownership is asked of the
// outermost column only.
int wrapper_depth(SEXP column) {
  int depth = r_columns::is_owned_column(column) ? 1 : 0;
  for (; r_columns::is_metadata_real(column) && !r_columns::is_materialized(column); ++depth) {
    column = r_columns::metadata_proxy_target(column);
  }
  return depth;
}

// One entry of a bulk replacement. Either part may be absent.
struct Destination {
  // Counts from 1, or is NA_INTEGER when the table itself gets nothing.
  int location;
  // A symbol, or R_NilValue when the column store gets nothing.
  SEXP name;
};

// Settles types and lengths before an element is read, since the loops index three vectors by one
// counter. A NULL `env` passes here, and checked_destination() refuses it once an entry has a
// name.
void check_bulk_plan(SEXP data, SEXP env, SEXP locations, SEXP names, SEXP columns) {
  if (TYPEOF(data) != VECSXP || TYPEOF(columns) != VECSXP || TYPEOF(locations) != INTSXP ||
      TYPEOF(names) != STRSXP) {
    Rf_error("internal column replacement requires a valid plan");
  }
  if (XLENGTH(locations) != XLENGTH(columns) || XLENGTH(names) != XLENGTH(columns)) {
    Rf_error("internal column replacement requires matching plan lengths");
  }
  if (env != R_NilValue && TYPEOF(env) != ENVSXP) {
    Rf_error("internal column replacement requires a column store");
  }
}

// In a table of five columns, location 6 raises, NA with the name "x" goes to the store alone, and
// NA with a missing name raises because it would go nowhere.
Destination checked_destination(SEXP data, SEXP env, int location, SEXP name) {
  if (location != NA_INTEGER && (location < 1 || location > XLENGTH(data))) {
    Rf_error("internal column replacement location is out of range");
  }
  if (name == NA_STRING) {
    if (location == NA_INTEGER) Rf_error("internal column replacement targets nothing");
    return {location, R_NilValue};
  }
  // An empty string cannot be made into a symbol, so it is refused before the install below.
  if (env == R_NilValue || LENGTH(name) == 0) {
    Rf_error("internal column replacement has no column store");
  }
  r_support::Protect protect;
  // R does not collect installed symbols, so the result may sit in scratch memory without
  // protection.
  return {location, protect.release(Rf_installTrChar(protect(name)))};
}

}  // namespace

// Tries the means in turn: either of the first two answers false for a column that it does not
// take, and patch_detached_copy() takes what is left. Returns the same `data`, changed in place.
SEXP C_quarvel_patch_slot(SEXP data, SEXP location, SEXP rows, SEXP values, SEXP copy) {
  const R_xlen_t slot = mutation_target_index(data, location);
  // NA counts as a request to copy: only a plain FALSE allows writing into the column as it is.
  const bool forces_copy = Rf_asLogical(copy) != FALSE;
  const Placement placement = Placement::in_table(data, slot, forces_copy);
  if (!replace_numeric(placement, rows, values) &&
      !patch_ordinary_column(placement, rows, values)) {
    patch_detached_copy(placement, rows, values);
  }
  return data;
}

SEXP C_quarvel_mutation_info(SEXP data, SEXP location) {
  r_support::Protect protect;
  SEXP column = protect(VECTOR_ELT(data, mutation_target_index(data, location)));
  const Backing backing = backing_of(column);
  SEXP info = protect(Rf_allocVector(VECSXP, 7));
  R_xlen_t filled = 0;
  // Fills the list by position, so the calls below must keep the order of the names given at the
  // end, and their number must match the seven elements allocated.
  const auto add = [&](SEXP value) { SET_VECTOR_ELT(info, filled++, value); };
  add(r_support::r_flag(MAYBE_SHARED(column)));
  add(r_support::r_flag(backing.is_private));
  add(r_support::r_flag(backing.exposed));
  add(r_support::r_address(backing.address));
  add(r_support::r_address(column));
  add(Rf_ScalarInteger(wrapper_depth(column)));
  // Cells times width: 1000 rows of 2 bytes give 2000, whatever the wrappers around them take.
  add(r_support::r_size(Rf_xlength(column) * static_cast<R_xlen_t>(backing.width)));
  return protect.release(r_support::with_names(info, {"handle_shared", "backing_private", "exposed",
                                                      "backing", "handle", "depth", "bytes"}));
}

// Works in two passes, so that a bad entry anywhere in the plan raises before the table or the
// store has changed. Where two entries share a target, the later one stays.
SEXP C_quarvel_replace_reference_columns(SEXP data, SEXP env, SEXP locations, SEXP names,
                                         SEXP columns) {
  check_bulk_plan(data, env, locations, names, columns);
  const R_xlen_t count = XLENGTH(columns);
  Destination* const destinations = r_support::r_scratch<Destination>(count);
  for (R_xlen_t i = 0; i < count; ++i) {
    const int location = INTEGER_ELT(locations, i);
    destinations[i] = checked_destination(data, env, location, STRING_ELT(names, i));
  }
  for (R_xlen_t i = 0; i < count; ++i) {
    const Destination& to = destinations[i];
    SEXP column = VECTOR_ELT(columns, i);
    // The table and the store receive the same column object, not a copy for each.
    if (to.location != NA_INTEGER) SET_VECTOR_ELT(data, to.location - 1, column);
    if (to.name != R_NilValue) Rf_defineVar(to.name, column, env);
  }
  return R_NilValue;
}

}  // namespace quarvel::mutation
