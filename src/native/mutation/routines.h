// The routines that change data frames in place. Locations and rows count from 1, and `rows` may be
// NULL for all of them.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::mutation {

r_support::RoutineTable routines();

// Reference frames

// Binds a list to a state environment and gives it the classes. Returns it.
SEXP C_quarvel_mark_reference_data(SEXP data, SEXP state, SEXP classes);
// Whether x is the very frame that its state was bound to.
SEXP C_quarvel_reference_state_valid(SEXP x);
// Whether data is a physical table of `nrow` rows.
SEXP C_quarvel_mutation_shape(SEXP data, SEXP nrow);
// The row count of a reference frame that is a physical table, else NULL.
SEXP C_quarvel_fast_shape(SEXP data);
// The address of a list's names, whether they are shared, and how many there are.
SEXP C_quarvel_column_names_info(SEXP data);
// The location of a column, NA when there is none, NULL when bytes alone cannot tell.
SEXP C_quarvel_mutation_name_location(SEXP data, SEXP name);
// The length of a list, whatever its class says.
SEXP C_quarvel_physical_column_count(SEXP list);
// Sets an attribute of a list in place. Returns the list.
SEXP C_quarvel_set_attribute(SEXP list, SEXP name, SEXP value);
// The elements of a list, expression, pairlist or call, as a plain list.
SEXP C_quarvel_reference_contents(SEXP x);

// Views

// A view of each column of a list, through which user code cannot change it.
SEXP C_quarvel_mutation_views(SEXP columns);
// The same for one column, as a slot that remembers which column it was.
SEXP C_quarvel_mutation_column_view(SEXP data, SEXP location);
// Whether the location still holds the column of that slot.
SEXP C_quarvel_mutation_column_current(SEXP data, SEXP location, SEXP slot);
// Empties a list of views, so that they stop referring to the table. Returns NULL.
SEXP C_quarvel_release_mutation_views(SEXP views);
// The value of a view, fit to outlive it.
SEXP C_quarvel_expose_mutation_column(SEXP x);
// An empty vector with the type and attributes of x, or NULL when R code must make it.
SEXP C_quarvel_mutation_prototype(SEXP x);
// A character vector as an ALTREP that makes each element anew.
SEXP C_quarvel_ephemeral_altstring(SEXP x);
// Whether x is a quarvel_numeric.
SEXP C_quarvel_is_numeric_altrep(SEXP x);
// Whether x is any ALTREP vector.
SEXP C_quarvel_is_altrep(SEXP x);

// Appending and selecting

// Appends a column in place: TRUE, or FALSE when the table has no room.
SEXP C_quarvel_append_data_column(SEXP data, SEXP name, SEXP column);
// Whether the table can hold `count` columns in place.
SEXP C_quarvel_can_select_data_columns(SEXP data, SEXP count);
// Gives the table other columns in place, as a reference frame unless `state` is NULL. Returns it.
SEXP C_quarvel_select_data_columns(SEXP data, SEXP columns, SEXP names, SEXP state,
                                   SEXP plain_class, SEXP reference_class);
// How many columns a list has room for, or -1 when it cannot be resized.
SEXP C_quarvel_column_capacity(SEXP x);
// A shallow copy of a list with room for `capacity` columns.
SEXP C_quarvel_reserve_column_capacity(SEXP x, SEXP capacity);
// Whether R counts each element of a list as shared.
SEXP C_quarvel_shared_columns(SEXP columns);
// Stores one column in place. Returns it.
SEXP C_quarvel_set_data_column(SEXP data, SEXP location, SEXP value);

// Replacing

// Whether the values, or those at `rows`, fit a storage code exactly. NULL for other vectors.
SEXP C_quarvel_replacement_fits(SEXP values, SEXP rows, SEXP use_rows, SEXP storage);
// Whether no string is NA or longer than `width` bytes. NULL for other vectors.
SEXP C_quarvel_string_fits(SEXP x, SEXP width, SEXP allow_bytes);
// Replaces rows of a table's column: in place when it is private and `copy` is FALSE. Returns data.
SEXP C_quarvel_patch_slot(SEXP data, SEXP location, SEXP rows, SEXP values, SEXP copy);
// Replaces rows of x itself, whoever else refers to it. TRUE when it wrote compact cells.
SEXP C_quarvel_patch_vector(SEXP x, SEXP rows, SEXP values);
// Replaces rows of a Stata numeric column, by name or location, with one value: data, or NULL.
SEXP C_quarvel_patch_scalar(SEXP data, SEXP variable, SEXP rows, SEXP value, SEXP check_fit);
// The same, taking the arguments of a verb from its frame without forcing them.
SEXP C_quarvel_set_values_fast(SEXP data, SEXP env);
// The `promote` argument of a verb's frame when it is plainly TRUE or FALSE, else NULL.
SEXP C_quarvel_peek_promote(SEXP env);
// Who shares a table's column, and where its data lie.
SEXP C_quarvel_mutation_info(SEXP data, SEXP location);
// Stores each column at its location and under its name in `env`, skipping an NA. Returns NULL.
SEXP C_quarvel_replace_reference_columns(SEXP data, SEXP env, SEXP locations, SEXP names,
                                         SEXP columns);

// Generating

// A column of `n` rows in a storage and temporal code: the values at `rows`, missing elsewhere.
SEXP C_quarvel_generate_numeric(SEXP values, SEXP rows, SEXP n, SEXP storage, SEXP temporal,
                                SEXP attributes);
// The same for one bare number as "long", "float" or "double", with the usual attributes. Or NULL.
SEXP C_quarvel_generate_scalar(SEXP value, SEXP rows, SEXP n, SEXP storage);
// The same for strings, in a declared storage or, for NULL, the narrowest that holds them.
SEXP C_quarvel_generate_character(SEXP values, SEXP rows, SEXP n, SEXP storage, SEXP attributes);

// Comparing. `op` is 0 to 5 for ==, !=, <, <=, > and >=, in Stata's order: numbers, `.`, `.a` to
// `.z`. An operand that is NULL stands for the scalar after it, c(value, code), whose code is 0 for
// the value and 1 to 27 for the missing values. NULL is the answer for what R code must do itself.

// The logical result, without NAs.
SEXP C_quarvel_dta_compare(SEXP op, SEXP left, SEXP right, SEXP right_scalar, SEXP threads);
// Replaces the rows of a compact column itself where the comparison holds. Whether any did.
SEXP C_quarvel_fused_compare_patch(SEXP target, SEXP op, SEXP left, SEXP right, SEXP right_scalar,
                                   SEXP replacement, SEXP replacement_scalar, SEXP threads);
// The same for a table's column: in place when it is private and `copy` is FALSE.
SEXP C_quarvel_fused_patch_slot(SEXP data, SEXP location, SEXP copy, SEXP op, SEXP left, SEXP right,
                                SEXP right_scalar, SEXP replacement, SEXP replacement_scalar,
                                SEXP threads);

// Summaries. egen's read dates and times in Stata's units.

// The mean (kind 0), minimum (1), maximum (2) or total (3). `missing` lets missing values count.
SEXP C_quarvel_egen_summary(SEXP x, SEXP kind, SEXP missing, SEXP nan_as_missing);
// The maximum (kind 2) or else the total of each row of a list of columns.
SEXP C_quarvel_egen_rows(SEXP columns, SEXP kind, SEXP missing, SEXP nan_as_missing);
// Numbers the distinct rows of key columns in sorted order: list(codes, first).
SEXP C_quarvel_egen_group(SEXP columns, SEXP missing, SEXP nan_as_missing);
// The compensated sum of doubles.
SEXP C_quarvel_summarize_sum(SEXP x);

// Filtering

// A handle on `n` rows, all kept so far.
SEXP C_quarvel_filter_start(SEXP n);
// Drops those of a group's rows, or of all, where the condition is not TRUE. Returns NULL.
SEXP C_quarvel_filter_reduce(SEXP state, SEXP group_rows, SEXP condition);
// The rows kept, or with `invert` those dropped. The handle expires.
SEXP C_quarvel_filter_finish(SEXP state, SEXP invert);

// Diagnostics. The hooks, injected failures and probes through which tests step into the roads
// above. No road needs them.

// Appends a column in place to a reference frame: 1 when it is marked, 2 when the caller must mark
// it, or FALSE.
SEXP C_quarvel_probe_bracket_append_mark_reference(SEXP data, SEXP name, SEXP column, SEXP state,
                                                   SEXP classes);
// Has the next append call a function once, at stage 1, 2 or 4. Returns TRUE.
SEXP C_quarvel_probe_gen_append_hook(SEXP function, SEXP stage);
// Has every append call a function before it changes anything. Returns NULL.
SEXP C_quarvel_probe_bracket_ordinary_append_hook(SEXP function);
// Has the next append call a closure once the new names are set. Returns NULL.
SEXP C_quarvel_probe_prepared_copy_after_names_hook(SEXP function);
// Makes an append fail once at a stage from 1 to 4, by an interrupt or an error. Returns NULL.
SEXP C_quarvel_inject_column_append_failure(SEXP stage, SEXP interrupt);
// Has the next numeric replacement call a function just before it writes. Returns TRUE.
SEXP C_quarvel_probe_precommit_hook(SEXP function);
// Makes the next generation raise an interrupt (1) or wait for one (2). Returns NULL.
SEXP C_quarvel_inject_generation_interrupt(SEXP mode);
// Has every numeric and grouped generation call a function. Returns NULL.
SEXP C_quarvel_probe_grouped_output_hook(SEXP function);

}  // namespace quarvel::mutation
