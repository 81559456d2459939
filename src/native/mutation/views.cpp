// Views stand in for a table's columns while user code runs. They cost no copy, and make a private
// one before anything can write through them.
#include <algorithm>

#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/recognisers.h"
#include "native/columns/routines.h"
#include "native/columns/view_strings.h"
#include "native/mutation/arguments.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/routines.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

SEXP views_symbol() { return r_support::symbol<".quarvel_mutation_views">(); }
SEXP slot_symbol() { return r_support::symbol<".quarvel_mutation_slot">(); }

bool is_unclassed_vector(SEXP x) { return !Rf_isObject(x) && !has_dim(x); }
bool is_capturable_owned(SEXP x) {
  return r_columns::is_owned_column(x) && r_columns::is_capturable_column(x);
}

// The column itself when there is no view of its kind.
SEXP make_mutation_view(SEXP column) {
  // The order matters: plain strings come first, and a column that is both owned and compact gets
  // the owned view.
  if (TYPEOF(column) == STRSXP && !ALTREP(column) && is_unclassed_vector(column)) {
    return r_columns::make_mutation_string(column);
  }
  if (is_capturable_owned(column)) return r_columns::make_owned_view(column);
  if (r_columns::compact_numeric_of(column) != nullptr &&
      r_columns::is_dta_double_class(column, true)) {
    return r_columns::make_compact_view(column);
  }
  return column;
}

// Stores a view of the column in `views`, and its size in `sizes`.
void capture_column(SEXP column, SEXP views, SEXP sizes, R_xlen_t position) {
  r_support::Protect protect;
  SEXP view = protect(make_mutation_view(protect(column)));
  // C_quarvel_mutation_views() reads the list's length afresh on each turn, while views and sizes
  // keep the length they were made with. A list that has grown is stopped here, before a write
  // past their end.
  if (position >= XLENGTH(sizes)) Rf_error("`data` changed while its columns were being captured");
  SET_VECTOR_ELT(views, position, view);
  // NA marks a slot that holds the column itself, not a view of it.
  REAL(sizes)[position] = view == column ? NA_REAL : static_cast<double>(XLENGTH(view));
  // The view is reachable from the list by now, so it no longer needs protection of its own.
  protect.release();
}

void mark_as_views(SEXP views, SEXP sizes) {
  Rf_setAttrib(views, views_symbol(), r_support::r_flag(true));
  Rf_setAttrib(views, r_support::symbol<".quarvel_mutation_sizes">(), sizes);
}

void require_table(SEXP data) {
  if (TYPEOF(data) != VECSXP) Rf_error("mutation views need a physical table");
}

SEXP column_at_location(SEXP data, SEXP location) {
  require_table(data);
  const double position = Rf_asReal(location);
  // Written as a negation, the test also rejects NA, for which both comparisons are false. A
  // fraction is cut off after the test: in a table of 3 columns, 2.9 gives the second and 3.5 is
  // refused.
  if (!(position >= 1 && position <= static_cast<double>(XLENGTH(data)))) {
    Rf_error("mutation view location is out of range");
  }
  return VECTOR_ELT(data, static_cast<R_xlen_t>(position) - 1);
}

bool has_native_prototype(SEXP x) {
  if (is_capturable_owned(x)) return true;
  if (!is_unclassed_vector(x)) return false;
  // Ordinary doubles, lists and the like have no native prototype, and the caller gets NULL for
  // them. Strings that are ALTREP pass only as mutation strings or when they resolve to a
  // dictionary.
  if (TYPEOF(x) != STRSXP) return TYPEOF(x) == LGLSXP || TYPEOF(x) == INTSXP;
  return !ALTREP(x) || r_columns::is_mutation_string(x) ||
         r_columns::dictstring_resolve(x) != R_NilValue;
}

}  // namespace

SEXP C_quarvel_mutation_views(SEXP columns) {
  require_table(columns);
  r_support::Protect protect;
  SEXP views = protect(Rf_allocVector(VECSXP, XLENGTH(columns)));
  SEXP sizes = protect(Rf_allocVector(REALSXP, XLENGTH(columns)));
  // R does not clear a new double vector, so the sizes start as NA. They stay NA for positions
  // that the loop never reaches if the list shrinks.
  std::fill_n(REAL(sizes), XLENGTH(sizes), NA_REAL);
  for (R_xlen_t i = 0; i < XLENGTH(columns); ++i) {
    capture_column(VECTOR_ELT(columns, i), views, sizes, i);
  }
  Rf_setAttrib(views, R_NamesSymbol, physical_names(columns));
  mark_as_views(views, sizes);
  return protect.release(views);
}

SEXP C_quarvel_mutation_column_view(SEXP data, SEXP location) {
  r_support::Protect protect;
  SEXP column = protect(column_at_location(data, location));
  SEXP slot = protect(Rf_allocVector(VECSXP, 1));
  SEXP size = protect(Rf_allocVector(REALSXP, 1));
  capture_column(column, slot, size, 0);
  mark_as_views(slot, size);
  // The external pointer records which object the column was, without keeping it alive or adding a
  // counted reference that would make it look shared.
  SEXP identity = protect(R_MakeExternalPtr(column, R_NilValue, R_NilValue));
  Rf_setAttrib(slot, slot_symbol(), identity);
  return protect.release(slot);
}

SEXP C_quarvel_mutation_column_current(SEXP data, SEXP location, SEXP slot) {
  SEXP column = column_at_location(data, location);
  // The question is whether the slot still holds the same object. An equal copy in its place
  // counts as a change.
  return r_support::r_flag(points_at(r_support::stored_attribute(slot, slot_symbol()), column));
}

SEXP C_quarvel_release_mutation_views(SEXP views) {
  // A list without the mark is left as it is, so only lists made by the two capturing routines are
  // emptied.
  if (TYPEOF(views) != VECSXP ||
      Rf_asLogical(r_support::stored_attribute(views, views_symbol())) != TRUE) {
    return R_NilValue;
  }
  for (R_xlen_t i = 0; i < XLENGTH(views); ++i) {
    SEXP view = VECTOR_ELT(views, i);
    // Clearing the slot drops only this list's reference. User code may have kept the view, so a
    // string view is also released itself, and that has to happen while the slot still leads to
    // it.
    if (r_columns::is_mutation_string(view)) r_columns::release_mutation_string(view);
    SET_VECTOR_ELT(views, i, R_NilValue);
  }
  return R_NilValue;
}

SEXP C_quarvel_expose_mutation_column(SEXP x) {
  // A string view gives way to the vector behind it, and an owned or compact column to a metadata
  // copy. Anything else is returned as the same object.
  if (r_columns::is_mutation_string(x)) return r_columns::mutation_string_backing(x);
  if (r_columns::is_owned_column(x) || r_columns::compact_numeric_of(x) != nullptr)
    return r_columns::C_quarvel_metadata_copy(x);
  return x;
}

SEXP C_quarvel_mutation_prototype(SEXP x) {
  if (!has_native_prototype(x)) return R_NilValue;
  r_support::Protect protect;
  SEXP prototype = protect(Rf_allocVector(TYPEOF(x), 0));
  // Class, levels and other attributes come along, so the empty vector still has the column's type
  // in full.
  SHALLOW_DUPLICATE_ATTRIB(prototype, x);
  if (r_support::stored_attribute(x, R_NamesSymbol) != R_NilValue) {
    // The copied names are as long as the column and would not match a vector of length 0, so
    // empty ones take their place.
    Rf_setAttrib(prototype, R_NamesSymbol, protect(Rf_allocVector(STRSXP, 0)));
  }
  return protect.release(prototype);
}

SEXP C_quarvel_ephemeral_altstring(SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("ephemeral ALTSTRING source must be character");
  return r_columns::make_ephemeral_string(x);
}

SEXP C_quarvel_is_numeric_altrep(SEXP x) {
  return r_support::r_flag(r_columns::is_numeric_altrep(x));
}

// True for R's own ALTREP vectors too, such as 1:10, and not only for this package's columns.
SEXP C_quarvel_is_altrep(SEXP x) { return r_support::r_flag(ALTREP(x)); }

}  // namespace quarvel::mutation
