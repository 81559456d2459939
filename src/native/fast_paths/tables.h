// What the fast paths ask about a table and its names. Every table may be any R object.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "native/support/objects.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

inline constexpr R_xlen_t TABLE_CLASS_COUNT = 5;

// Whether a list has exactly the five classes of a reference frame.
bool has_reference_class(SEXP data);
// Whether a list of class "vornel" is the very frame that its state was bound to.
bool is_owned_table(SEXP data);
inline bool is_reference_table(SEXP data) {
  return has_reference_class(data) && is_owned_table(data);
}
inline bool is_ungrouped_table(SEXP data) {
  return is_owned_table(data) && !Rf_inherits(data, "grouped_df");
}

// Whether its attributes are its names, row names, class and state, and no others.
bool has_only_table_attributes(SEXP data);
bool has_automatic_row_names(SEXP data, R_xlen_t rows);

inline bool holds_column(SEXP list, R_xlen_t position, SEXP column) {
  return position < XLENGTH(list) && VECTOR_ELT(list, position) == column;
}

// Without a parent.
SEXP new_environment();
// The state for a frame of those five classes, which the caller protects.
SEXP new_reference_state(SEXP classes);

[[noreturn]] void raise_refused_append();

// The names of a list that has columns, if they are ordinary and one for each. Else R's NULL.
SEXP column_names(SEXP data);

// The rest take such names, and elements of character vectors.

bool are_distinct_ascii_names(SEXP names);

inline bool same_bytes(SEXP a, SEXP b) { return r_support::text_of(a) == r_support::text_of(b); }
// Whatever their encodings. Bytes that have none equal only themselves.
bool utf8_names_equal(SEXP a, SEXP b);

struct NameMatches {
  R_xlen_t count = 0;
  R_xlen_t last = 0;

  bool any() const { return count != 0; }
  std::optional<R_xlen_t> only() const { return count == 1 ? std::optional(last) : std::nullopt; }
};

NameMatches find_name(SEXP names, SEXP name, bool (*same)(SEXP, SEXP) = same_bytes);

}  // namespace quarvel::fast_paths
