// Appending a column to a table in place. Each append answers false, and changes nothing, when the
// table has no room; if it fails half way, the table is put back as it was.
#pragma once

#include "rapi/r.h"

namespace quarvel::mutation {

bool append_data_column(SEXP data, SEXP name, SEXP column);

// Also marks the table as a reference frame of that state and those classes.
bool append_reference_column(SEXP data, SEXP name, SEXP column, SEXP state, SEXP classes);

// The numbers are what R code sees.
enum class BracketAppend { NoRoom, Marked, NeedsMarking };

// Marks the table only when nothing but its names has changed and the guards hold.
BracketAppend append_bracket_column(SEXP data, SEXP name, SEXP column, SEXP state, SEXP classes);

}  // namespace quarvel::mutation
