// The .Call routines that read and write files.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::io {

RoutineTable routines();

// Reading .dta files. Columns are 0-based, or NULL for all; 0 threads lets the engine choose.

// The names of `count` variables from `offset` on, with their storages and value labels.
SEXP C_quarvel_metadata(SEXP file, SEXP encoding, SEXP offset, SEXP count, SEXP value_labels);
// A data frame, whose narrow numeric columns stay in their cells if `compact`.
SEXP C_quarvel_read(SEXP file, SEXP columns, SEXP skip, SEXP n_max, SEXP threads, SEXP compact,
                    SEXP encoding);
// A list of a handle on the open file, and its metadata.
SEXP C_quarvel_prepare_dta_selection(SEXP file, SEXP encoding);
// The data frame of that file, once.
SEXP C_quarvel_read_prepared_dta(SEXP handle, SEXP columns, SEXP skip, SEXP n_max, SEXP threads,
                                 SEXP compact);
// Closes the handle, if it is still open.
SEXP C_quarvel_close_prepared_dta(SEXP handle);

}  // namespace quarvel::io
