/*
 * Changes which columns a list holds while it stays the same object, by using room reserved in a
 * resizable vector. reserve_column_capacity() makes a list with such room, and the capacity
 * queries tell how much there is. A selection then checks its whole plan and prepares new names
 * before it touches the table, sets the attributes and columns, and puts the names on last. A
 * data.table also needs a self reference that points at those very names.
 */
#include "native/mutation/selection.h"

#include <algorithm>

#include "native/columns/string_plan.h"
#include "native/columns/vectors.h"
#include "native/mutation/arguments.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/routines.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

constexpr double NO_CAPACITY = -1;

void require_list(SEXP x, const char* argument) {
  if (TYPEOF(x) != VECSXP) Rf_error("`%s` must be a list", argument);
}

void require_column_names(SEXP data) {
  if (!r_support::is_vector_of(physical_names(data), STRSXP, XLENGTH(data))) {
    Rf_error("invalid reference column selection names");
  }
}

// The length of `to` sets the count, so it must have its final length already, and `from` must be
// at least as long.
void copy_columns(SEXP from, SEXP to) {
  for (R_xlen_t i = 0; i < XLENGTH(to); ++i) SET_VECTOR_ELT(to, i, VECTOR_ELT(from, i));
}

// A NULL state is allowed and means that the result is to be a plain table. Whether the names
// themselves are usable is left to checked_selection_names().
void check_selection_plan(SEXP data, SEXP columns, SEXP names, SEXP state) {
  if (TYPEOF(data) != VECSXP || TYPEOF(columns) != VECSXP ||
      !r_support::is_vector_of(names, STRSXP, XLENGTH(columns))) {
    Rf_error("invalid reference column selection plan");
  }
  if (state != R_NilValue && TYPEOF(state) != ENVSXP) {
    Rf_error("invalid reference column selection state");
  }
}

// A plain copy, so that no R code runs between the checks and the change.
SEXP checked_selection_names(SEXP names) {
  r_support::Protect protect;
  SEXP copy = protect(r_columns::ordinary_strings(names));
  for (R_xlen_t i = 0; i < XLENGTH(copy); ++i) {
    if (r_columns::string_missing_or_empty(STRING_ELT(copy, i))) {
      Rf_error("invalid reference column selection name");
    }
  }
  // Gives the position of the first repeat counted from 1, so 0 means that there is none.
  if (Rf_any_duplicated(copy, FALSE) != 0) {
    Rf_error("invalid duplicate reference column selection name");
  }
  return protect.release(copy);
}

// data.table's next `:=` insists that the names have as much room as the table.
SEXP data_table_names(SEXP data, SEXP names) {
  if (!data_table_selfref_valid(data)) {
    Rf_error("data.table column selection needs assigned reserve_columns() preparation");
  }
  // Three names for a table with room for 100 columns get room for 100 as well.
  return resizable_strings(names, std::max(XLENGTH(names), rapi::allocated_length(data)));
}

// Keeps the address and the protected value of the old pointer and changes only its tag, which is
// where data.table looks for the names. `names` must therefore be the same object that is set on
// the table afterwards.
SEXP selfref_with_names(SEXP data, SEXP names) {
  SEXP old = r_support::stored_attribute(data, data_table_selfref_symbol());
  return R_MakeExternalPtr(R_ExternalPtrAddr(old), names, R_ExternalPtrProtected(old));
}

void set_columns(SEXP data, SEXP columns) {
  // The length must change first, because copy_columns() goes by the length of its target.
  R_resizeVector(data, XLENGTH(columns));
  copy_columns(columns, data);
}

}  // namespace

// The copy has the length of `strings` and spare room beyond it, so `capacity` must not be smaller
// than that length. Attributes are not carried over.
SEXP resizable_strings(SEXP strings, R_xlen_t capacity) {
  r_support::Protect protect;
  SEXP copy = protect(R_allocResizableVector(STRSXP, capacity));
  R_resizeVector(copy, XLENGTH(strings));
  for (R_xlen_t i = 0; i < XLENGTH(copy); ++i) SET_STRING_ELT(copy, i, STRING_ELT(strings, i));
  return protect.release(copy);
}

// Raises for names that are not one string for each column. False is kept for a sound table that
// lacks the room.
bool can_select_data_columns(SEXP data, R_xlen_t count) {
  require_column_names(data);
  return can_grow_columns(data, physical_names(data), count);
}

// Builds a new list and leaves `list` alone. The columns themselves are shared between the two,
// not copied.
SEXP reserve_column_capacity(SEXP list, R_xlen_t capacity) {
  r_support::Protect protect;
  SEXP copy = protect(R_allocResizableVector(VECSXP, capacity));
  R_resizeVector(copy, XLENGTH(list));
  copy_columns(list, copy);
  SHALLOW_DUPLICATE_ATTRIB(copy, list);
  SEXP names = protect(r_support::stored_attribute(list, R_NamesSymbol));
  // The names came over with the other attributes but without spare room, so they are replaced by
  // a roomy copy. Anything but one string for each column stays as it was copied.
  if (r_support::is_vector_of(names, STRSXP, XLENGTH(copy))) {
    SEXP roomy_names = protect(resizable_strings(names, capacity));
    SHALLOW_DUPLICATE_ATTRIB(roomy_names, names);
    Rf_setAttrib(copy, R_NamesSymbol, roomy_names);
  }
  return protect.release(copy);
}

SEXP C_quarvel_can_select_data_columns(SEXP data, SEXP count) {
  // The length is tested first, since Rf_asReal() would quietly take the first element of a longer
  // vector.
  const auto wanted = Rf_xlength(count) == 1 ? as_length(Rf_asReal(count)) : std::nullopt;
  if (TYPEOF(data) != VECSXP || !wanted) {
    Rf_error("invalid reference column selection capacity query");
  }
  return r_support::r_flag(can_select_data_columns(data, *wanted));
}

// A NULL state gives the table its plain class, and an environment gives it the reference class.
// Returns the same `data`.
SEXP C_quarvel_select_data_columns(SEXP data, SEXP columns, SEXP names, SEXP state,
                                   SEXP plain_class, SEXP reference_class) {
  check_selection_plan(data, columns, names, state);
  if (!is_class_vector(plain_class) || !is_class_vector(reference_class)) {
    Rf_error("invalid reference column selection classes");
  }
  require_column_names(data);
  r_support::Protect protect;
  SEXP new_names = protect(checked_selection_names(names));
  if (!can_select_data_columns(data, XLENGTH(columns))) {
    Rf_error("column selection requires a prepared physical table");
  }

  if (!is_data_table(data)) {
    set_reference_attributes(data, state, state == R_NilValue ? plain_class : reference_class);
    set_columns(data, columns);
  } else {
    // The names, the self reference and the empty row names are all allocated before the first
    // change, so running out of memory for them leaves the table whole.
    new_names = protect(data_table_names(data, new_names));
    SEXP selfref = protect(selfref_with_names(data, new_names));
    SEXP no_rows = protect(Rf_allocVector(INTSXP, 0));
    set_reference_attributes(data, state, state == R_NilValue ? plain_class : reference_class);
    // The key and the indices describe columns that may be gone or reordered, so data.table must
    // not go on trusting them.
    Rf_setAttrib(data, r_support::symbol<"sorted">(), R_NilValue);
    Rf_setAttrib(data, r_support::symbol<"index">(), R_NilValue);
    set_columns(data, columns);
    Rf_setAttrib(data, data_table_selfref_symbol(), selfref);
    // Without columns nothing has rows any more, so the row names are emptied to give a row count
    // of 0.
    if (XLENGTH(data) == 0) Rf_setAttrib(data, R_RowNamesSymbol, no_rows);
  }
  // Comes after the resizing because R refuses more names than the list has elements.
  Rf_setAttrib(data, R_NamesSymbol, new_names);
  return protect.release(data);
}

// Gives -1 when columns cannot be added in place. In a data.table the names must grow too, so the
// smaller room counts: 2048 for the list and 100 for the names give 100.
SEXP C_quarvel_column_capacity(SEXP x) {
  require_list(x, "x");
  if (ALTREP(x) || !R_isResizable(x)) return Rf_ScalarReal(NO_CAPACITY);
  if (!is_data_table(x)) return r_support::r_size(R_maxLength(x));
  SEXP names = physical_names(x);
  if (TYPEOF(names) != STRSXP || !R_isResizable(names) || !data_table_selfref_valid(x)) {
    return Rf_ScalarReal(NO_CAPACITY);
  }
  return r_support::r_size(std::min(R_maxLength(x), R_maxLength(names)));
}

SEXP C_quarvel_reserve_column_capacity(SEXP x, SEXP capacity) {
  require_list(x, "x");
  const auto wanted = as_length(Rf_asReal(capacity));
  // A capacity equal to the present length is accepted and leaves no spare room.
  if (!wanted || *wanted < XLENGTH(x)) Rf_error("invalid column capacity");
  return reserve_column_capacity(x, *wanted);
}

SEXP C_quarvel_shared_columns(SEXP columns) {
  require_list(columns, "columns");
  r_support::Protect protect;
  SEXP shared = protect(Rf_allocVector(LGLSXP, XLENGTH(columns)));
  for (R_xlen_t i = 0; i < XLENGTH(shared); ++i) {
    // The list itself accounts for one reference, so a column becomes TRUE only when something
    // else may hold it as well.
    LOGICAL(shared)[i] = MAYBE_SHARED(VECTOR_ELT(columns, i));
  }
  return protect.release(shared);
}

// Writes into `data` itself, without a copy even if others refer to it. Returns the value and not
// the table.
SEXP C_quarvel_set_data_column(SEXP data, SEXP location, SEXP value) {
  require_list(data, "data");
  if (!r_support::is_vector_of(location, INTSXP, 1))
    Rf_error("`location` must be one integer value");
  const int position = INTEGER_ELT(location, 0);
  if (position < 1 || position > XLENGTH(data)) Rf_error("`location` is out of range");
  SET_VECTOR_ELT(data, position - 1, value);
  return value;
}

}  // namespace quarvel::mutation
