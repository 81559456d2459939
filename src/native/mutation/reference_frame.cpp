/*
 * Judges whether a data frame has the plain physical shape that fast replacement needs, and ties a
 * reference frame to its state environment. The tie runs both ways: an attribute of the frame
 * holds the state, and the state's owner variable points back at the frame, so a copy that carries
 * the attribute is not taken for the owner. Shape checks go from classes and row names to columns,
 * names and lengths. The C_quarvel_ functions offer these to R, beside small helpers for names,
 * attributes and containers.
 */
#include "native/mutation/reference_frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>

#include "native/columns/compact.h"
#include "native/columns/recognisers.h"
#include "native/guards/quosures.h"
#include "native/mutation/arguments.h"
#include "native/mutation/routines.h"
#include "native/proofs/bindings.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

using proofs::held_value;
using proofs::spells;

constexpr std::string_view PLAIN_CLASSES[] = {"vornel", "quarvel_ref_data", "tbl_df", "tbl",
                                              "data.frame"};
constexpr std::string_view METADATA_CLASSES[] = {
    "vornel", "quarvel_ref_data", "quarvel_dta_metadata", "tbl_df", "tbl", "data.frame"};

bool has_exact_classes(SEXP classes, std::span<const std::string_view> expected) {
  return r_support::is_plain(classes, STRSXP) && guards::has_texts(classes, expected);
}

bool is_physical_column(SEXP column) {
  // Three kinds pass: an ordinary vector without a class, a capturable column, and a compact one
  // with an accepted class.
  if (ALTREP(r_support::stored_attribute(column, R_ClassSymbol)) || has_dim(column)) return false;
  return (is_column_type(column) && !ALTREP(column) && !Rf_isObject(column)) ||
         r_columns::is_capturable_column(column) ||
         (r_columns::compact_numeric_of(column) != nullptr &&
          r_columns::is_dta_double_class(column, true));
}

// An open-addressing set on the stack, at most half full: this runs before every fast replacement.
bool are_unique_and_not_empty(std::span<const SEXP> names) {
  std::array<SEXP, 2 * MAX_PHYSICAL_COLUMNS> slots;
  // Five names give 10, rounded up to 16 slots. A power of two lets a mask stand in for the
  // remainder, and the free half guarantees that each probe ends.
  const std::size_t slot_count = std::bit_ceil(2 * names.size());
  std::fill_n(slots.begin(), slot_count, nullptr);
  for (SEXP name : names) {
    const std::string_view text = r_support::text_of(name);
    if (text.empty()) return false;
    std::size_t slot = std::hash<std::string_view>{}(text) & (slot_count - 1);
    for (; slots[slot] != nullptr; slot = (slot + 1) & (slot_count - 1)) {
      if (r_support::text_of(slots[slot]) == text) return false;
    }
    slots[slot] = name;
  }
  return true;
}

R_xlen_t pairlist_length(SEXP cells) {
  R_xlen_t length = 0;
  for (; cells != R_NilValue; cells = CDR(cells)) {
    r_support::poll_at(length);
    // Checking each cell first turns a dotted tail that is no cell into an error, before CDR is
    // applied to it.
    if (TYPEOF(cells) != LISTSXP && TYPEOF(cells) != LANGSXP && TYPEOF(cells) != DOTSXP) {
      Rf_error("invalid reference-object pairlist");
    }
    if (++length == R_XLEN_T_MAX) Rf_error("reference-object container is too long");
  }
  return length;
}

}  // namespace

SEXP reference_state_symbol() { return r_support::symbol<".quarvel_ref_state">(); }

std::optional<R_xlen_t> stored_row_count(SEXP x) {
  // The stored attribute keeps R's compact form, which Rf_getAttrib would expand into a full
  // vector.
  SEXP row_names = r_support::stored_attribute(x, R_RowNamesSymbol);
  if (r_support::is_plain(row_names, STRSXP)) return XLENGTH(row_names);
  if (!r_support::is_plain(row_names, INTSXP)) return std::nullopt;
  // c(NA, -10) stands for ten automatic row names, so the count is 10, not the vector's length of
  // 2.
  const bool compact = XLENGTH(row_names) == 2 && INTEGER_ELT(row_names, 0) == NA_INTEGER;
  if (!compact) return XLENGTH(row_names);
  const int signed_count = INTEGER_ELT(row_names, 1);
  // NA_INTEGER is the smallest int, whose absolute value does not fit in an int.
  if (signed_count == NA_INTEGER) return std::nullopt;
  return std::abs(signed_count);
}

bool is_class_vector(SEXP classes) { return TYPEOF(classes) == STRSXP && XLENGTH(classes) > 0; }

bool is_reference_mark(SEXP state, SEXP classes) {
  return TYPEOF(state) == ENVSXP && is_class_vector(classes);
}

void bind_owner(SEXP state, SEXP data) {
  r_support::Protect protect;
  // The garbage collector does not follow a pointer's address, so the state does not keep the
  // frame alive.
  SEXP owner = protect(R_MakeExternalPtr(data, R_NilValue, R_NilValue));
  Rf_defineVar(r_support::symbol<"owner">(), owner, state);
  protect.release();
}

bool is_owner(SEXP state, SEXP data) {
  return points_at(held_value(state, r_support::symbol<"owner">()), data);
}

void set_reference_attributes(SEXP data, SEXP state, SEXP classes) {
  Rf_setAttrib(data, reference_state_symbol(), state);
  Rf_setAttrib(data, R_ClassSymbol, classes);
}

void mark_reference_data(SEXP data, SEXP state, SEXP classes) {
  bind_owner(state, data);
  set_reference_attributes(data, state, classes);
}

bool reference_state_owned(SEXP x) {
  return !Rf_isS4(x) && Rf_inherits(x, "quarvel_ref_data") &&
         is_owner(r_support::stored_attribute(x, reference_state_symbol()), x);
}

bool is_plain_reference_class(SEXP classes) { return has_exact_classes(classes, PLAIN_CLASSES); }

// Unlike is_plain_reference_class, this compares the texts alone and does not ask that the vector
// itself be plain.
bool spells_reference_class(SEXP classes) { return guards::has_texts(classes, PLAIN_CLASSES); }

std::optional<R_xlen_t> reference_frame_shape(SEXP x) {
  if (!r_support::is_ordinary(x, VECSXP) || Rf_isS4(x)) return std::nullopt;
  SEXP classes = r_support::stored_attribute(x, R_ClassSymbol);
  if (!is_plain_reference_class(classes) && !has_exact_classes(classes, METADATA_CLASSES)) {
    return std::nullopt;
  }
  const std::optional<R_xlen_t> rows = stored_row_count(x);
  return rows && check_physical_table(x, static_cast<double>(*rows)) ? rows : std::nullopt;
}

bool check_physical_table(SEXP data, double row_count) {
  if (!r_support::is_ordinary(data, VECSXP) || XLENGTH(data) > MAX_PHYSICAL_COLUMNS ||
      has_dim(data)) {
    return false;
  }
  const R_xlen_t count = XLENGTH(data);
  SEXP names = physical_names(data);
  if (!r_support::is_ordinary(names, STRSXP, count) || Rf_isObject(names)) return false;
  // Kinds and names come first, so an unsupported table answers false and only a supported one can
  // raise. ASCII names also let duplicates be compared as bytes, whatever their encoding.
  for (R_xlen_t i = 0; i < count; ++i) {
    if (!is_physical_column(VECTOR_ELT(data, i)) || !is_ascii_name(STRING_ELT(names, i))) {
      return false;
    }
  }
  if (!are_unique_and_not_empty({STRING_PTR_RO(names), static_cast<std::size_t>(count)})) {
    Rf_error("`data` must have unique, non-missing column names; duplicated names are ambiguous");
  }
  for (R_xlen_t i = 0; i < count; ++i) {
    // A fractional or NA row_count equals no length and so raises, but a table without columns
    // passes with any count.
    if (static_cast<double>(XLENGTH(VECTOR_ELT(data, i))) != row_count) {
      Rf_error(
          "`data` has columns with inconsistent row counts; "
          "assign `data <- dplyr::ungroup(data)` and group again");
    }
  }
  return true;
}

SEXP physical_names(SEXP x) {
  // For a one-dimensional array R takes the names from dimnames, which the stored attribute alone
  // would miss.
  return has_dim(x) ? Rf_getAttrib(x, R_NamesSymbol)
                    : r_support::stored_attribute(x, R_NamesSymbol);
}

// A list of 3 columns with room for 8 passes for 8 but not for 9. A count equal to the present
// length needs no room, and the names need it only in a data.table.
bool can_grow_columns(SEXP list, SEXP names, R_xlen_t count) {
  const auto has_room = [&](SEXP x) {
    return !ALTREP(x) && R_isResizable(x) && R_maxLength(x) >= count;
  };
  return count == XLENGTH(list) || (has_room(list) && (!is_data_table(list) || has_room(names)));
}

bool is_data_table(SEXP x) { return Rf_inherits(x, "data.table"); }

SEXP data_table_selfref_symbol() { return r_support::symbol<".internal.selfref">(); }

// The pointer holds NULL as its address, the names vector as its tag and a pointer to x as its
// protected value. Comparing identities means that a copied table or a replaced names vector
// fails.
bool data_table_selfref_valid(SEXP x) {
  SEXP selfref = r_support::stored_attribute(x, data_table_selfref_symbol());
  return points_at(selfref, R_NilValue) && R_ExternalPtrTag(selfref) == physical_names(x) &&
         points_at(R_ExternalPtrProtected(selfref), x);
}

SEXP C_quarvel_mark_reference_data(SEXP data, SEXP state, SEXP classes) {
  if (TYPEOF(data) != VECSXP || !is_reference_mark(state, classes)) {
    Rf_error("invalid reference-data state");
  }
  mark_reference_data(data, state, classes);
  return data;
}

SEXP C_quarvel_reference_state_valid(SEXP x) {
  SEXP state = r_support::stored_attribute(x, reference_state_symbol());
  // FALSE keeps the search in the state itself, so an owner variable in an enclosing environment
  // does not count.
  return r_support::r_flag(
      TYPEOF(state) == ENVSXP && Rf_inherits(x, "quarvel_ref_data") &&
      points_at(R_getVarEx(r_support::symbol<"owner">(), state, FALSE, R_NilValue), x));
}

SEXP C_quarvel_mutation_shape(SEXP data, SEXP nrow) {
  return r_support::r_flag(
      (r_support::is_ordinary(nrow, INTSXP, 1) || r_support::is_ordinary(nrow, REALSXP, 1)) &&
      check_physical_table(data, Rf_asReal(nrow)));
}

SEXP C_quarvel_fast_shape(SEXP data) {
  const std::optional<R_xlen_t> rows = reference_frame_shape(data);
  return rows ? r_support::r_size(*rows) : R_NilValue;
}

SEXP C_quarvel_column_names_info(SEXP data) {
  if (!r_support::is_ordinary(data, VECSXP)) Rf_error("physical table required");
  SEXP names = physical_names(data);
  if (!r_support::is_ordinary(names, STRSXP)) Rf_error("ordinary physical column names required");
  r_support::Protect protect;
  SEXP info = protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(info, 0, r_support::r_address(names));
  SET_VECTOR_ELT(info, 1, r_support::r_flag(MAYBE_SHARED(names)));
  SET_VECTOR_ELT(info, 2, r_support::r_size(XLENGTH(names)));
  return protect.release(info);
}

// NULL means that the question cannot be settled here, NA that no column has the name, and a
// number is the one-based position of the first match.
SEXP C_quarvel_mutation_name_location(SEXP data, SEXP name) {
  if (!r_support::is_vector_of(name, STRSXP, 1)) return R_NilValue;
  SEXP wanted = STRING_ELT(name, 0);
  SEXP names = physical_names(data);
  if (!is_ascii_name(wanted) || !r_support::is_ordinary(names, STRSXP)) return R_NilValue;
  for (int i = 0; i < LENGTH(names); ++i) {
    if (spells(STRING_ELT(names, i), r_support::text_of(wanted))) return Rf_ScalarInteger(i + 1);
  }
  return Rf_ScalarInteger(NA_INTEGER);
}

SEXP C_quarvel_physical_column_count(SEXP list) {
  if (TYPEOF(list) != VECSXP) Rf_error("physical column count needs a list");
  return XLENGTH(list) > INT_MAX ? r_support::r_size(XLENGTH(list))
                                 : Rf_ScalarInteger(LENGTH(list));
}

SEXP C_quarvel_set_attribute(SEXP list, SEXP name, SEXP value) {
  if (TYPEOF(list) != VECSXP || !r_support::is_vector_of(name, STRSXP, 1)) {
    Rf_error("invalid attribute assignment");
  }
  r_support::Protect protect;
  // This sets the attribute on the list itself, without a copy, so whoever else refers to it sees
  // the change.
  Rf_setAttrib(list, Rf_installTrChar(protect(STRING_ELT(name, 0))), value);
  return protect.release(list);
}

SEXP C_quarvel_reference_contents(SEXP x) {
  const bool is_vector = Rf_isVectorList(x);
  if (!is_vector && TYPEOF(x) != LISTSXP && TYPEOF(x) != LANGSXP) {
    Rf_error("invalid reference-object container");
  }
  r_support::Protect protect;
  // pairlist_length has checked each cell by now, so the loop may follow CDR without testing
  // types. Tags are not carried over.
  SEXP contents = protect(Rf_allocVector(VECSXP, is_vector ? XLENGTH(x) : pairlist_length(x)));
  SEXP cell = x;
  r_support::for_each_polled(XLENGTH(contents), [&](R_xlen_t i) {
    SET_VECTOR_ELT(contents, i, is_vector ? VECTOR_ELT(x, i) : CAR(cell));
    if (!is_vector) cell = CDR(cell);
  });
  return protect.release(contents);
}

}  // namespace quarvel::mutation
