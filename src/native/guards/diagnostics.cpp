// The guards' switches, and probes that show parts of a guard on their own. Here too are the
// switches and pins of the package's interception of dplyr's mutate(): it always takes the ordinary
// branch, so none of them is read but by the routine that sets it.
#include "native/guards/diagnostics.h"

#include <array>

#include "native/guards/bypassed_closures.h"
#include "native/guards/gates.h"
#include "native/guards/likeness.h"
#include "native/guards/pins.h"
#include "native/guards/routines.h"
#include "native/support/objects.h"
#include "native/support/probes.h"

namespace quarvel::guards {
namespace {

// Sources are compared until a test sets 0.
r_support::ModeSwitch<int> base16_source_mode(1);

// Both the initial value and the lowest that the setter accepts.
constexpr int NO_FORK = -1;
constexpr int MAX_FORK_INDEX = 256;

r_support::ModeSwitch<bool> mutate_mode(false);
r_support::ModeSwitch<int> fork_gc_index(NO_FORK);
r_support::PreservedSlot publication_env;
r_support::PreservedSlot operator_pins;
PinTable absent_pins;

}  // namespace

bool base16_compares_sources() { return base16_source_mode.get() != 0; }

SEXP C_quarvel_probe_base16_mode(SEXP mode) {
  // NA_INTEGER stands for an argument of the wrong type or length; it is neither 0 nor 1, so the
  // next line refuses it. A double 1 is refused too.
  const int value = r_support::is_vector_of(mode, INTSXP, 1) ? INTEGER_ELT(mode, 0) : NA_INTEGER;
  if (value != 0 && value != 1) Rf_error("base16 source mode must be 0 or 1");
  return Rf_ScalarInteger(base16_source_mode.set(value));
}

// Gives the enumerator's number: -1 for Unknown, 0 for NotDebugged.
SEXP C_probe_public48_debug_state(SEXP x) {
  return Rf_ScalarInteger(static_cast<int>(closure_debug_state(x)));
}

SEXP C_probe_public48_debug_available(SEXP x) {
  return r_support::r_flag(closure_debug_state(x) != DebugState::Unknown);
}

// Identity, not equality: two equal vectors at different addresses give FALSE.
SEXP C_probe_public48_same_pointer(SEXP x, SEXP y) { return r_support::r_flag(x == y); }

// NULL means that compare_closure_parts had no answer, which differs from flags that are FALSE.
SEXP C_probe_public48_source_qualification(SEXP live, SEXP reference) {
  const auto equalities = compare_closure_parts(live, reference);
  return equalities ? r_support::r_flags(*equalities) : R_NilValue;
}

SEXP C_probe_48_expected_plain(SEXP expected) {
  return r_support::r_flag(are_plain_formals(expected));
}

// NULL asks for the mode and leaves it alone; one flag sets it.
SEXP C_quarvel_probe_mutate_mode(SEXP mode) {
  if (mode == R_NilValue) return r_support::r_flag(mutate_mode.get());
  if (!r_support::is_one_flag(mode)) Rf_error("invalid mutate probe mode");
  return r_support::r_flag(mutate_mode.set(LOGICAL_ELT(mode, 0) != FALSE));
}

SEXP C_quarvel_probe_fork_gc_index(SEXP index) {
  if (index == R_NilValue) return Rf_ScalarInteger(fork_gc_index.get());
  // NA_INTEGER is the smallest int, so the lower bound also catches a wrong type or length. The
  // range includes both ends: 256 is accepted and 257 is an error.
  const int value = r_support::is_vector_of(index, INTSXP, 1) ? INTEGER_ELT(index, 0) : NA_INTEGER;
  if (value < NO_FORK || value > MAX_FORK_INDEX) Rf_error("invalid fork GC index");
  return Rf_ScalarInteger(fork_gc_index.set(value));
}

// The slot is filled once: a later call gets FALSE and the first environment stays.
SEXP C_quarvel_probe_arm_publication_gc(SEXP env) {
  if (!publication_env.empty() || !is_environment(env)) return r_support::r_flag(false);
  publication_env.set(env);
  return r_support::r_flag(true);
}

SEXP C_quarvel_probe_pin_operators(SEXP operators) {
  return r_support::r_flag(pin_operators(operator_pins, operators));
}

// The items are collected only while nothing is published, so a call after a success leaves the
// table as it is.
SEXP C_quarvel_probe_pin_absent(SEXP items) {
  return r_support::r_flag(!absent_pins.is_published() &&
                           absent_pins.publish(collect_absent_pins(items, [](const Pin&) {})));
}

SEXP C_quarvel_probe_pin_public(SEXP) { return r_support::r_flag(false); }

SEXP C_quarvel_probe_guard_public(SEXP) { return r_support::r_flag(false); }

SEXP C_quarvel_probe_dplyr_early_stats(SEXP) { return r_support::r_integers(std::array{0, 0, 0}); }

SEXP C_quarvel_probe_mutate_selector(SEXP frame) {
  if (!is_environment(frame)) Rf_error("invalid branch frame");
  SEXP ordinary_branch = r_support::symbol<"no">();
  // For its error, when the branch is not an unforced promise.
  R_DelayedBindingEnvironment(ordinary_branch, frame);
  // This forces the promise, so the test has to come first; afterwards the same frame would fail
  // it.
  return Rf_eval(ordinary_branch, frame);
}

}  // namespace quarvel::guards
