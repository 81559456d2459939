// The guards' routines. A guard answers TRUE or FALSE, and FALSE for anything malformed. A guard
// environment holds, by name, what the package's R code has prepared for one guard.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::guards {

// Snapshots

// A snapshot of a named list of closures that are bound in `env`, or NULL.
SEXP C_snap_new(SEXP closures, SEXP env);
// The same for one closure, without entering its body.
SEXP C_snap_new_bracket(SEXP closures, SEXP env);
// The same without entering any closure's body.
SEXP C_snap_new_shallow_all(SEXP closures, SEXP env);
// Whether the closures are still bound and nothing recorded has changed.
SEXP C_snap_check(SEXP snapshot);
// The numbers of closures and of recorded objects, or NULL.
SEXP C_snap_stats(SEXP snapshot);
// Whether `fn` is the snapshot's only closure, or a copy that shares all its parts.
SEXP C_snap_active(SEXP snapshot, SEXP fn);
// Whether `fn` has that closure's identity, environment, formals, body and use of attributes.
SEXP C_snap_active_parts(SEXP snapshot, SEXP fn);

// Base functions

// The 29 live base functions when they are identical to the frozen ones, or NULL.
SEXP C_quarvel_probe_base_profile(SEXP frozen);
// Whether they are unchanged, and no method seen from the quosure can redirect them.
SEXP C_quarvel_probe_base_guard(SEXP guard_env, SEXP quosure);
// The same, comparing the whole of as.list.default.
SEXP C_quarvel_probe_base_guard_deep(SEXP guard_env, SEXP quosure);
// Whether 16 base closures match their references. Captures them on first use.
SEXP C_quarvel_probe_base16_guard(SEXP guard_env);
// Whether the captured ones are unchanged, sources aside.
SEXP C_quarvel_probe_base16_formals_only(SEXP guard_env);

// Brackets and dispatch

// The full bracket guard, for the caller of five assignments.
SEXP C_quarvel_probe_bracket_public_guard(SEXP guard_env, SEXP assignments);
// The quick bracket guard, for the caller of the first assignment.
SEXP C_quarvel_probe_bracket_public_live(SEXP guard_env, SEXP assignments);
// The quick bracket guard, for a caller's environment.
SEXP C_quarvel_probe_bracket_public_live_caller(SEXP guard_env, SEXP env);
// Readies the next guard, which fails until then. Gives TRUE.
SEXP C_bracket_s3_init(SEXP ignored);
// Whether `+` and the methods of a bracket assignment dispatch as expected from `env`.
SEXP C_bracket_s3_guard(SEXP env, SEXP tables, SEXP live, SEXP namespaces);
// Whether the quosure's `+` dispatches as expected. Raises an error for malformed arguments.
SEXP C_fast_s3_guard(SEXP quosure, SEXP tables, SEXP live, SEXP namespaces);

// Generate

// Records the parts of the extra closures of generate, once. Gives whether it did.
SEXP C_quarvel_probe_gen_extra_capture(SEXP guard_env);
// The guard of an ungrouped generate, for the calling frame.
SEXP C_quarvel_probe_gen_public_guard(SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                      SEXP wrapper_env, SEXP namespace_env, SEXP s3_env);

// The public functions, rlang and vctrs

// Records the bodies and environments of the 58 public closures. Gives whether it did.
SEXP C_quarvel_probe_public48_capture(SEXP guard_env);
// Whether they are unchanged and accepted.
SEXP C_quarvel_probe_public48_guard(SEXP guard_env);
// The base, public and dispatch checks of a whole-column replace, in one.
SEXP C_quarvel_probe_public_fused_guard(SEXP base_env, SEXP bypassed_env, SEXP vctrs_env,
                                        SEXP quosure, SEXP dependencies);

// The six live rlang functions when they are identical to the frozen ones, or NULL.
SEXP C_quarvel_probe_rlang_profile(SEXP rlang, SEXP frozen);
// Whether they are still bound. Captures them on first use.
SEXP C_quarvel_probe_rlang_guard(SEXP guard_env);
// Whether vec_size and the proxy method match their references. Captures them on first use.
SEXP C_quarvel_probe_vctrs_size_guard(SEXP guard_env);
// The same, comparing in full every time.
SEXP C_quarvel_probe_vctrs_size_guard_deep(SEXP guard_env);

// Records the two public wrappers when both match the frozen one. Gives whether it did.
SEXP C_quarvel_probe_wrapper_capture(SEXP guard_env);
// Whether the calling function is one of them, unchanged.
SEXP C_quarvel_probe_wrapper_guard(SEXP guard_env);

// Pins

// Pins `+`, `abs` and `-`. Like every pin: once for the process, giving whether it did.
SEXP C_quarvel_grouped_pin_operators(SEXP operators);
// Pins a list of (environment, name) pairs as unbound.
SEXP C_quarvel_grouped_pin_absent(SEXP items);
// Pins a list of (environment, name, primitive) entries as the grouped pin table.
SEXP C_quarvel_grouped_pin_public(SEXP entries);
// Whether the grouped pins hold.
SEXP C_quarvel_grouped_guard_public(SEXP ignored);
// The same.
SEXP C_quarvel_probe_grouped_guard_live(SEXP ignored);
// Gives FALSE.
SEXP C_quarvel_grouped_guard_early(SEXP ignored);
// Pins the 19 closures of a grouped bracket assignment.
SEXP C_quarvel_probe_grouped_bracket_pin(SEXP pin_env);
// Pins the closures and primitives that writes to plain vectors bypass. Gives whether they hold.
SEXP C_quarvel_probe_plain_public_pin(SEXP pin_env);

// The FNV-1a digest of each file, NA where it cannot be read; NULL unless `paths` are strings.
SEXP C_quarvel_profile_file_fingerprints(SEXP paths);

// The interception of mutate()

// Gives the mode of the mutate() interception, and sets it unless `mode` is NULL.
SEXP C_quarvel_probe_mutate_mode(SEXP mode);
// Gives its fork index, and sets it, from -1L to 256L, unless `index` is NULL.
SEXP C_quarvel_probe_fork_gc_index(SEXP index);
// Pins its publication environment.
SEXP C_quarvel_probe_arm_publication_gc(SEXP env);
// Pins its `+`, `abs` and `-`.
SEXP C_quarvel_probe_pin_operators(SEXP operators);
// Pins its list of (environment, name) pairs as unbound.
SEXP C_quarvel_probe_pin_absent(SEXP items);
// Gives FALSE: the interception has no table of public functions.
SEXP C_quarvel_probe_pin_public(SEXP entries);
// Gives FALSE, for the same reason.
SEXP C_quarvel_probe_guard_public(SEXP ignored);
// Its three counters, which nothing raises.
SEXP C_quarvel_probe_dplyr_early_stats(SEXP reset);
// Evaluates the ordinary branch: the promise `no` of the frame.
SEXP C_quarvel_probe_mutate_selector(SEXP frame);

// Diagnostics. The switch of the base16 guard, and probes that show parts of a guard on their
// own, for tests alone.

// Sets whether the next base16 guard compares sources (1L) or not (0L), and gives the previous
// mode.
SEXP C_quarvel_probe_base16_mode(SEXP mode);
// The answer of the debug-state query that the guard of the public closures asks: -1L for
// unknown.
SEXP C_probe_public48_debug_state(SEXP x);
// Whether that query can tell.
SEXP C_probe_public48_debug_available(SEXP x);
// Whether x and y are one object.
SEXP C_probe_public48_same_pointer(SEXP x, SEXP y);
// Whether the formals, sources, bodies and wholes of two closures are equal, or NULL.
SEXP C_probe_public48_source_qualification(SEXP live, SEXP reference);
// Whether `expected` is a list of 58 plain values.
SEXP C_probe_48_expected_plain(SEXP expected);

r_support::RoutineTable routines();

}  // namespace quarvel::guards
