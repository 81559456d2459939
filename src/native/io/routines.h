// The .Call routines that read and write files.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::io {

r_support::RoutineTable routines();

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

// Creates and syncs the file, and gives how many numbers of each column had to be written as `.`.
SEXP C_quarvel_write(SEXP spec, SEXP path);
// What has that name: 0 nothing, 2 a symbolic link, 3 a directory, 1 anything else.
SEXP C_quarvel_write_path_kind(SEXP path);
// Fails, as a save would, unless a file renamed onto `path` could take the place of what is there:
// nothing, or a regular file that this process could open for writing. A link is followed.
SEXP C_quarvel_check_write_destination(SEXP path);
// Renames the file that C_quarvel_write wrote to `path`, in the same folder, and waits until the
// folder records it; where that sync fails, the file is in place, and a warning says that it may
// not be durable.
SEXP C_quarvel_put_in_place(SEXP written, SEXP path);
// Whether any string is marked as bytes.
SEXP C_quarvel_has_bytes_encoding(SEXP x);
// x if it is an owned string column that needs no translation to UTF-8, or else NULL.
SEXP C_quarvel_owned_utf8_ready(SEXP x);

// Cache files. inst/examples/cache.R lays out a specification.

// Writes the file, then renames it over `path`, and gives how many numbers of each column had to be
// saved as `.`. Warns where the file is in place but its folder could not be synced.
SEXP C_quarvel_save_arrow(SEXP spec, SEXP path, SEXP compression, SEXP threads, SEXP checksums);
// The data signature that such a file would have. Fails if a number would be saved as `.`.
SEXP C_quarvel_datasig(SEXP spec, SEXP threads);
// A handle on the open file, of which nothing is read yet.
SEXP C_quarvel_open_arrow(SEXP file);
// Closes the handle, which must be open.
SEXP C_quarvel_close_arrow(SEXP snapshot);
// A data frame; with `datasig` and `source_rows`, it has those of the whole file as attributes.
SEXP C_quarvel_read_arrow(SEXP snapshot, SEXP columns, SEXP skip, SEXP n_max, SEXP verify,
                          SEXP profile, SEXP numeric_altrep, SEXP threads, SEXP datasig,
                          SEXP source_rows);
// The columns' names, R types and value-label table names, and the tables. With `summaries`, an
// Int32 column is "double" if those rows hold the value that R's integers keep for NA.
SEXP C_quarvel_arrow_metadata(SEXP snapshot, SEXP profile, SEXP summaries, SEXP skip, SEXP n_max);

}  // namespace quarvel::io
