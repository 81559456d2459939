// Tables with room for more columns.
#pragma once

#include "rapi/r.h"

namespace quarvel::mutation {

// The strings, without their attributes, in a vector that can grow to `capacity`.
SEXP resizable_strings(SEXP strings, R_xlen_t capacity);

// Whether the table can hold `count` columns in place. Raises unless each column has a name.
bool can_select_data_columns(SEXP data, R_xlen_t count);

// A shallow copy of the list with room for `capacity` columns, which is at least its length.
SEXP reserve_column_capacity(SEXP list, R_xlen_t capacity);

}  // namespace quarvel::mutation
