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

// Writing .dta files. inst/examples/write_dta.R lays out a specification.

// Creates the file, and gives how many numbers of each column had to be written as `.`.
SEXP C_quarvel_write(SEXP spec, SEXP path);
// What has that name: 0 nothing, 2 a symbolic link, 3 a directory, 1 anything else.
SEXP C_quarvel_write_path_kind(SEXP path);
// Whether any string is marked as bytes.
SEXP C_quarvel_has_bytes_encoding(SEXP x);
// x if it is an owned string column that needs no translation to UTF-8, or else NULL.
SEXP C_quarvel_owned_utf8_ready(SEXP x);

}  // namespace quarvel::io
