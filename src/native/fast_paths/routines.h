// The fast paths' routines. A path does natively what one narrow form of a verb does in R, once its
// guards have shown that the R code it bypasses is the expected one. It declines with FALSE or
// NULL, and the package's R code then does the work. A `reset` that is not FALSE zeroes the
// counters.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

r_support::RoutineTable routines();

// Bracket assignments

// The one or five (name, values) pairs of a quosure of `:=`, or NULL.
SEXP C_quarvel_probe_bracket_raw_five_parser(SEXP quosure, SEXP guard_env);
// Defines them as `assignments` in the calling frame. Gives whether it did.
SEXP C_quarvel_probe_bracket_raw_parser_into_frame(SEXP quosure, SEXP guard_env);
// For new columns `x + k`: x's 0-based position, its symbol, the new names, the column, k. Or NULL.
SEXP C_quarvel_probe_bracket_general_descriptor(SEXP data, SEXP assignments, SEXP env);
// Replaces one column or appends new ones: how far it came, or NULL when it did nothing.
SEXP C_quarvel_probe_bracket_general_batch(SEXP data, SEXP assignments, SEXP guard_env);

// Grouped bracket assignments

// From the frame of `[`: the assignments, a quosure of `by` and an empty quosure. Or NULL.
SEXP C_quarvel_probe_grouped_bracket_raw(SEXP quosure);
// The rows and the key of each group of a key column called `name`, or NULL.
SEXP C_quarvel_probe_grouped_bracket_selection(SEXP keys, SEXP name);
// Appends new columns `x + 1`: how far it came, or NULL. `caller` may be a quosure.
SEXP C_quarvel_probe_grouped_bracket_batch(SEXP data, SEXP assignments, SEXP by, SEXP empty,
                                           SEXP caller, SEXP pin_env, SEXP s3_env);

// Generate

// From the verb's frame, appends `x + k`. Gives whether it did.
SEXP C_quarvel_probe_direct_final(SEXP data, SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                  SEXP wrapper_env, SEXP namespace_env, SEXP s3_env);
// From the frame of a generate with `by`, appends `x + k`. Gives whether it did.
SEXP C_quarvel_probe_grouped_gen(SEXP data, SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                 SEXP wrapper_env, SEXP namespace_env, SEXP s3_env, SEXP gen_env);
// Whether `attributes` are those of a Stata double, and what works them out is unchanged.
SEXP C_quarvel_canonical_generate_attributes(SEXP attributes, SEXP env, SEXP state);

// Grouped mutate()

// The columns and the other attributes of a reference frame, as mutate() starts from them. Or NULL.
SEXP C_quarvel_grouped_begin_context(SEXP data);
// A new reference frame with one or five more columns `x + 1`, or NULL.
SEXP C_quarvel_grouped_entry(SEXP data, SEXP call, SEXP group, SEXP quosures, SEXP group_quosure,
                             SEXP columns);
// Switches it off for good, with every check of the grouped pins. Returns NULL.
SEXP C_quarvel_grouped_disable(SEXP ignored);
// Gives FALSE: nothing pins the function by which a running mutate() would be known.
SEXP C_quarvel_grouped_active_mutate(SEXP ignored);

// Replace

// From the verb's frame, replaces a whole column by `x + k` or `abs(-k)`. Gives whether it did.
SEXP C_quarvel_probe_unique_repl(SEXP data, SEXP shared, SEXP spec, SEXP dependencies, SEXP s3_env,
                                 SEXP base_env, SEXP ignored, SEXP vctrs_env, SEXP also_ignored,
                                 SEXP bypassed_env, SEXP wrapper_env);

// Diagnostics. The counters, switches and hooks of the paths above, for tests to read, turn and
// arm. No path needs them.

// The bracket parser's lists parsed and defined. Only TRUE resets.
SEXP C_quarvel_probe_bracket_raw_parser_stats(SEXP reset);
// The bracket path's batches, appends and commits.
SEXP C_quarvel_probe_bracket_step_stats(SEXP reset);
// Calls the function in the option `quarvel.probe_bracket_generation_hook`. Returns NULL.
SEXP C_quarvel_probe_bracket_generation_hook(SEXP ignored);
// Calls the function in the option `quarvel.probe_grouped_pre_generation_hook` on x. Returns NULL.
SEXP C_quarvel_probe_bracket_pre_generation_hook(SEXP x);
// The grouped bracket path's mean microseconds of guard, plan, generation and append. Starts
// afresh, timing if TRUE.
SEXP C_quarvel_probe_grouped_bracket_profile(SEXP enable);
// Gives 5L, the grouped bracket path's only mode.
SEXP C_quarvel_probe_grouped_bracket_mode(SEXP mode);
// Whether the pins of identical() and obj_address() hold.
SEXP C_quarvel_probe_grouped_bracket_rebind_live(SEXP ignored);
// The grouped bracket path's attempts, admissions and commits.
SEXP C_quarvel_probe_grouped_bracket_stats(SEXP reset);
// Switches generate without groups on or off, and gives the previous mode.
SEXP C_quarvel_probe_direct_final_mode(SEXP flag);
// Its attempts, prepared columns and commits.
SEXP C_quarvel_probe_direct_final_stats(SEXP reset);
// Has it call a function, once, between preparing and committing. Returns TRUE.
SEXP C_quarvel_probe_gen_after_stage(SEXP function);
// Switches generate with groups on or off, and gives the previous mode.
SEXP C_quarvel_probe_grouped_gen_mode(SEXP flag);
// Its attempts, prepared columns and commits.
SEXP C_quarvel_probe_grouped_gen_stats(SEXP reset);
// Has it call a function, once, between preparing and committing. Returns TRUE.
SEXP C_quarvel_probe_grouped_gen_after_stage(SEXP function);
// Switches the grouped mutate() entry on or off, and gives the previous mode.
SEXP C_quarvel_grouped_mode(SEXP flag);
// Its calls, and those that it served.
SEXP C_quarvel_grouped_stats(SEXP reset);
// Has its next call run a closure once, at stage 1L, 2L or 3L. Returns NULL.
SEXP C_quarvel_probe_grouped_capacity_hook(SEXP function, SEXP stage);
// Switches the replace path on (1L) or off (0L). Returns the mode.
SEXP C_quarvel_probe_unique_repl_mode(SEXP mode);
// Lets it write a constant in place (1L) or not (0L). Returns the mode.
SEXP C_quarvel_probe_abs_mode(SEXP mode);
// Whether it is on, and two quosures have one of its forms.
SEXP C_quarvel_probe_repl_syntax(SEXP variable, SEXP values);
// Its admissions, targets, shared targets, preparations, writes and commits.
SEXP C_quarvel_probe_unique_repl_stats(SEXP reset);

// Diagnostics: changes for hooks to make. All but the first bypass copy-on-write.

// Writes the first value of an owned column through its data pointer. Returns the column.
SEXP C_quarvel_probe_owned_write_first(SEXP column, SEXP value);
// Sets the `stata.storage` of an owned column. Returns the column.
SEXP C_quarvel_probe_owned_set_storage(SEXP column, SEXP storage);
// Writes the first value of an owned column's backing. Returns NULL, as do the next three.
SEXP C_quarvel_probe_grouped_owned_write_first(SEXP column, SEXP value);
// Sets the `label` of a double column.
SEXP C_quarvel_probe_grouped_set_column_label(SEXP column, SEXP label);
// Sets any attribute of a double column.
SEXP C_quarvel_probe_grouped_set_column_attr(SEXP column, SEXP name, SEXP value);
// Sets any attribute of a list.
SEXP C_quarvel_probe_grouped_set_table_attr(SEXP table, SEXP name, SEXP value);
// Gives a compact column another length (0L), storage pointer (1L) or column's storage (2L), and
// returns NULL; or tells whether the engine holds its cells (3L).
SEXP C_quarvel_probe_plan_key_change(SEXP x, SEXP mode, SEXP value);

}  // namespace quarvel::fast_paths
