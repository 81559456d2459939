// Reference data frames: lists that the package changes in place.
//
// Such a frame carries a state environment whose `owner` points back at it. A copy that R makes
// keeps the attribute but not the address, which is how it is told from the original.
#pragma once

#include <optional>

#include "rapi/r.h"

namespace quarvel::mutation {

inline constexpr R_xlen_t MAX_PHYSICAL_COLUMNS = 2048;

// Whether `pointer` is an external pointer that records the identity of x.
inline bool points_at(SEXP pointer, SEXP x) {
  return TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrAddr(pointer) == x;
}

inline bool is_ascii_name(SEXP name) { return name != NA_STRING && Rf_charIsASCII(name); }

SEXP reference_state_symbol();

// Whether `classes` can be a class attribute, and with `state` can mark a frame.
bool is_class_vector(SEXP classes);
bool is_reference_mark(SEXP state, SEXP classes);

// Points the state's `owner` at data.
void bind_owner(SEXP state, SEXP data);
// Whether it still does. Forces nothing.
bool is_owner(SEXP state, SEXP data);
// Sets the state attribute and then the class.
void set_reference_attributes(SEXP data, SEXP state, SEXP classes);
// Both of the above.
void mark_reference_data(SEXP data, SEXP state, SEXP classes);

// Whether x is the very frame that its state was bound to. Forces nothing.
bool reference_state_owned(SEXP x);

// The exact classes of a reference frame that carries no Stata metadata.
bool is_plain_reference_class(SEXP classes);
// The same, whatever attributes the class vector itself has.
bool spells_reference_class(SEXP classes);

// The row count that the row names give, compact or not.
std::optional<R_xlen_t> stored_row_count(SEXP x);

// The row count, when x has the exact classes of a reference frame and is a physical table.
std::optional<R_xlen_t> reference_frame_shape(SEXP x);

// Whether native code may touch the columns of data directly. Raises for a table that is one but
// for empty or repeated names, or for columns that do not have `row_count` rows.
bool check_physical_table(SEXP data, double row_count);

// The names as they are stored: unlike Rf_getAttrib, this does not mark them as shared.
SEXP physical_names(SEXP x);

// Whether the list can hold `count` columns without becoming another object.
bool can_grow_columns(SEXP list, SEXP names, R_xlen_t count);

bool is_data_table(SEXP x);
SEXP data_table_selfref_symbol();
// Whether the self reference of a data.table still points at the table and its names.
bool data_table_selfref_valid(SEXP x);

}  // namespace quarvel::mutation
