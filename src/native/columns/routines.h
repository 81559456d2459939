// The .Call routines of column storage. Where a line says "or NULL", the routine declines input
// that it does not handle, and R code does the work.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

r_support::RoutineTable column_routines();

// Copies

// x shared as an owned column if it can be one, else x.
SEXP C_quarvel_capture_column(SEXP x);
// A copy of any value, in the same representation, that no write to x can reach.
SEXP C_quarvel_deep_copy_value(SEXP x);
// An ordinary copy of an ALTREP vector of someone else's class; anything else as it is.
SEXP C_quarvel_settle_foreign_altrep(SEXP x);
// A cheap, independent copy of a column with its attributes.
SEXP C_quarvel_metadata_copy(SEXP x);
// The same, but one that may see later writes to x.
SEXP C_quarvel_metadata_view(SEXP x);

// Owned columns

// Whether x is an owned double column of a Stata double class.
SEXP C_quarvel_is_owned_double(SEXP x);
// Whether x is an owned double column without attributes.
SEXP C_quarvel_owned_bare(SEXP x);
// An owned double column as logicals or integers, or NULL.
SEXP C_quarvel_owned_coerce(SEXP x, SEXP to_logical);
// An ordinary copy of an owned double column, or NULL.
SEXP C_quarvel_owned_plain_snapshot(SEXP x);
// is.na() of a bare owned double column, or NULL.
SEXP C_quarvel_owned_missing_mask(SEXP x);
// Whether an owned column holds no NA.
SEXP C_quarvel_owned_no_na(SEXP x);
// The rows of an owned column as another, or NULL.
SEXP C_quarvel_owned_subset(SEXP x, SEXP rows);
// The same rows of a list of owned integer, factor and logical columns, or NULL.
SEXP C_quarvel_gather_owned_discrete(SEXP columns, SEXP rows);

// Strings

// Whether an owned string column has no NA and nothing wider than `width` bytes, or NULL.
SEXP C_quarvel_owned_string_fits(SEXP x, SEXP width);
// The strN width that an owned string column needs, NA if it holds one, or NULL.
SEXP C_quarvel_owned_string_width(SEXP x);
// A shared copy of an owned string column with one attribute set, or NULL.
SEXP C_quarvel_owned_string_attribute(SEXP x, SEXP name, SEXP value);
// A character vector as a dictionary column, if it is one, or else as an owned one.
SEXP C_quarvel_capture_string(SEXP x);
// An owned `dta_string` column of that storage, or NULL.
SEXP C_quarvel_construct_string(SEXP x, SEXP storage);
// For writing: the widest string's bytes, the number of NAs, and the strings in UTF-8.
SEXP C_quarvel_write_string_plan(SEXP x);
// The rows of a dictionary column as another, or NULL.
SEXP C_quarvel_dictstring_subset(SEXP x, SEXP indices);
// The bytes of the widest entry of a dictionary column.
SEXP C_quarvel_dictstring_max_width(SEXP x);

// Numbers

// Doubles as a compact column of that storage and temporal kind.
SEXP C_quarvel_construct_numeric(SEXP x, SEXP storage, SEXP temporal);
// Rows of a compact column, taken from y where x has none; or NULL.
SEXP C_quarvel_gather_numeric(SEXP x, SEXP y, SEXP x_rows, SEXP y_rows);
// The same for lists of compact or double columns, in parallel; an element may be NULL.
SEXP C_quarvel_gather_numeric_columns(SEXP xs, SEXP ys, SEXP x_rows, SEXP y_rows);
// Factor codes, sorted distinct values and, in mode 1, the missing values that are levels too.
SEXP C_quarvel_factorize_numeric(SEXP x, SEXP levels, SEXP missing_mode);
// A row selector as positions among n rows, or NULL for all.
SEXP C_quarvel_mutation_rows(SEXP where, SEXP n);

// Missing values

// The missing values `.a` to `.z` for letters.
SEXP C_quarvel_tagged_missing(SEXP tag);
// Where x holds one of the tags, or any if `tag` is NULL.
SEXP C_quarvel_is_tagged_missing(SEXP x, SEXP tag);
// The letter of each tagged element, and NA elsewhere.
SEXP C_quarvel_missing_tag(SEXP x);
// Whether any element is tagged.
SEXP C_quarvel_has_tagged_na(SEXP x);
// For each element NA if it is a number, 0 for `.`, its tag byte, or 256 for another NaN.
SEXP C_quarvel_missing_codes(SEXP x);
// Where any of a list of vectors is missing in Stata's sense.
SEXP C_quarvel_is_missing(SEXP args);

// Diagnostics: probes. How a column is held, seen and changed from outside, for tests and for the
// package's own checks. No road needs them.

// The backing, flags and size of an owned column, or NULL.
SEXP C_quarvel_owned_info(SEXP x);
// An external pointer to the data of an owned column.
SEXP C_quarvel_owned_pointer(SEXP x, SEXP writable);
// Writes one element through a writable one.
SEXP C_quarvel_owned_pointer_write(SEXP pointer, SEXP index, SEXP value);
// Writes one element of an owned string column as R would.
SEXP C_quarvel_owned_set_string(SEXP x, SEXP index, SEXP value);
// Whether x still reads from compact cells.
SEXP C_quarvel_is_unmaterialized_numeric_altrep(SEXP x);
// Whether x once did, and still names its storage.
SEXP C_quarvel_is_materialized_numeric_altrep(SEXP x);
// Whether x reads from cells of that storage and temporal kind.
SEXP C_quarvel_numeric_storage_matches(SEXP x, SEXP storage, SEXP temporal);
// A copy of a compact column whose cells the engine holds, in chunks of that many rows.
SEXP C_quarvel_owned_numeric_freeze(SEXP x, SEXP chunk_rows);
// How x's cells are held, and the engine's totals.
SEXP C_quarvel_owned_numeric_info(SEXP x);
// Whether x still reads from a dictionary.
SEXP C_quarvel_is_unmaterialized_dictstring(SEXP x);
// How many of its entries have been made into R strings.
SEXP C_quarvel_dictstring_cached_count(SEXP x);
// Asks for x's read-only data pointer, and returns x.
SEXP C_quarvel_force_altrep_materialization(SEXP x);
// Writes x's first element through its writable data pointer, and returns x.
SEXP C_quarvel_mutate_first_numeric_altrep(SEXP x, SEXP value);
// Sets x's first string, and returns x.
SEXP C_quarvel_mutate_first_dictstring_altrep(SEXP x, SEXP value);
// The number of proxies around x.
SEXP C_quarvel_metadata_proxy_depth(SEXP x);

// Diagnostics: counters and injected failures

// The string scans so far, and the elements that they read.
SEXP C_quarvel_owned_scan_stats(SEXP reset);
// The bytes that native paths have copied, by cause.
SEXP C_quarvel_native_copy_stats(SEXP reset);
// Starts counting the rows that mutations read, or stops and gives the count.
SEXP C_quarvel_reference_row_reads(SEXP on);
// Arms or disarms an interrupt at the next write, and gives the previous setting.
SEXP C_quarvel_inject_reference_write_interrupt(SEXP on);
// Starts recording which aggregates R asks proxies for, or stops and gives their bits.
SEXP C_quarvel_metadata_proxy_aggregate_mask(SEXP start);

// Diagnostics: copies of x that call fn() once

// At the first element read if `on_elt`, else at the first request for a data pointer.
SEXP C_quarvel_callback_double(SEXP x, SEXP fn, SEXP on_elt);
// At the first element read.
SEXP C_quarvel_callback_integer(SEXP x, SEXP fn);
// At the element read after the first n.
SEXP C_quarvel_callback_integer_after(SEXP x, SEXP fn, SEXP n);
// At the first element read.
SEXP C_quarvel_callback_character(SEXP x, SEXP fn);
// At the first request for the length.
SEXP C_quarvel_callback_length(SEXP x, SEXP fn);
// Gives such a character vector a new fn.
SEXP C_quarvel_arm_callback_character(SEXP x, SEXP fn);

}  // namespace quarvel::r_columns
