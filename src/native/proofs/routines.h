// The .Call routines that do the work of the package's R helpers once they have proven that the
// helpers, and all that these would call, are unchanged. What they cannot prove they decline, with
// FALSE or NULL, and R code does the work.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::proofs {

r_support::RoutineTable routines();

// Functions

// Whether two functions are the same primitive, or compiled closures with the same code and home.
SEXP C_quarvel_test_numeric_old_proof(SEXP a, SEXP b);
// The first `count` functions of a list, captured for later proofs, or NULL.
SEXP C_quarvel_expected_numeric_profile(SEXP functions, SEXP count);
// Whether a function matches a profile's entry at a 1-based index.
SEXP C_quarvel_test_numeric_proof(SEXP value, SEXP profile, SEXP index);
// Whether the compiled `function() vector("list", 1L)` ignores a masking `vector`.
SEXP C_quarvel_metadata_execution_profile(SEXP f);
// From list(sys.function, .Internal), the entry that tells which helper is running, or NULL.
SEXP C_quarvel_numeric_entry_state(SEXP pair);

// The attribute plan

// Whether an environment still sees what the attribute plan calls.
SEXP C_quarvel_metadata_dependencies_unchanged(SEXP env, SEXP dependencies);
// Whether the caller's `source` has a known plan; given NULL, also binds that as `unknown`.
SEXP C_quarvel_canonical_attribute_plan(SEXP source, SEXP state);

// Combining double columns

// The captured state with the tables of S3 methods added, or NULL.
SEXP C_quarvel_double_combine_dependencies(SEXP captured);
// Stata double columns as one, in order or at the rows of `indices`, or NULL.
SEXP C_quarvel_try_combine_double(SEXP pieces, SEXP indices, SEXP unchop, SEXP state,
                                  SEXP plan_dependencies);
// Whether the calling helper's pieces have been combined and bound as its result.
SEXP C_quarvel_combine_double_into_current(SEXP masked, SEXP combine_state, SEXP plan_state);

// The numeric helpers. numeric_helpers.h explains their two ways of answering.

// A column plus or minus a number.
SEXP C_quarvel_scalar_arithmetic(SEXP x, SEXP y, SEXP env, SEXP declared, SEXP captured);
// Doubles in the smallest storage that holds them.
SEXP C_quarvel_computed_numeric(SEXP result, SEXP env, SEXP declared, SEXP primitives);
// Doubles as an owned Stata double column.
SEXP C_quarvel_construct_double(SEXP x, SEXP env, SEXP functions);
// Whether a Stata double holds all of them.
SEXP C_quarvel_double_fits(SEXP doubles, SEXP env, SEXP functions);
// A compact column of values that are known to fit, and of missing codes.
SEXP C_quarvel_construct_numeric_trusted(SEXP values, SEXP codes, SEXP storage, SEXP temporal);
// Whether the size gate of the helper with that bit lets the caller's frame through.
SEXP C_quarvel_test_numeric_size_gate(SEXP bits);

// Masks and captures

// The data mask of a frame, or NULL; given neither environment, whether the caller's was bound.
SEXP C_quarvel_try_mask_bindings(SEXP frame, SEXP parent, SEXP dependencies);
// The caller's frame.
SEXP C_quarvel_capture_branch_frame();
// branch(condition, yes, no) evaluated in a frame, for a special such as `if`.
SEXP C_quarvel_select_branch(SEXP frame, SEXP branch);
// Whether the calling helper's `columns` has been bound to the columns of its `data`.
SEXP C_quarvel_initial_capture_shell(SEXP dependencies);
// Whether the calling helper's `state` has been given a generation of each of its `columns`.
SEXP C_quarvel_initial_capture_initial(SEXP dependencies);

// Diagnostics. The counters and switches of the proofs, and probes that run one proof on its own,
// for tests alone.

// How many functions, and how many closures among them, have matched a profile.
SEXP C_quarvel_numeric_proof_stats(SEXP reset);
// How many plans have been bound.
SEXP C_quarvel_attribute_plan_stats(SEXP reset);
// How often each helper's work has been done natively.
SEXP C_quarvel_numeric_entry_stats(SEXP reset);
// How often the size gate has found each helper's vector short, unknown or long enough.
SEXP C_quarvel_numeric_size_stats(SEXP reset);
// Sets the size gate's rows, unless given NULL, and gives the previous setting.
SEXP C_quarvel_test_numeric_size_minimum(SEXP value);
// Switches the shell and initial captures on by bits 1 and 2, unless given NULL, and gives the
// previous setting.
SEXP C_quarvel_initial_capture_mode(SEXP mode);
// Their attempts, their admissions, and why they declined.
SEXP C_quarvel_initial_capture_stats(SEXP reset);
// Whether the caller still sees the 16 captured dependencies of scalar arithmetic.
SEXP C_quarvel_probe_scalar_public_dependencies(SEXP captured);
// Whether a formula's environment sees the captured arithmetic that its expression starts with.
SEXP C_quarvel_probe_caller_plus(SEXP formula, SEXP captured);

}  // namespace quarvel::proofs
