// The guards' switches, and probes that show parts of a guard on their own.
#include "native/guards/diagnostics.h"

#include "native/guards/bypassed_closures.h"
#include "native/guards/gates.h"
#include "native/guards/likeness.h"
#include "native/guards/routines.h"
#include "native/support/objects.h"
#include "native/support/probes.h"

namespace quarvel::guards {
namespace {

r_support::ModeSwitch<int> base16_source_mode(1);

}  // namespace

bool base16_compares_sources() { return base16_source_mode.get() != 0; }

SEXP C_quarvel_probe_base16_mode(SEXP mode) {
  const int value = r_support::is_vector_of(mode, INTSXP, 1) ? INTEGER_ELT(mode, 0) : NA_INTEGER;
  if (value != 0 && value != 1) Rf_error("base16 source mode must be 0 or 1");
  return Rf_ScalarInteger(base16_source_mode.set(value));
}

SEXP C_probe_public48_debug_state(SEXP x) {
  return Rf_ScalarInteger(static_cast<int>(closure_debug_state(x)));
}

SEXP C_probe_public48_debug_available(SEXP x) {
  return r_support::r_flag(closure_debug_state(x) != DebugState::Unknown);
}

SEXP C_probe_public48_same_pointer(SEXP x, SEXP y) { return r_support::r_flag(x == y); }

SEXP C_probe_public48_source_qualification(SEXP live, SEXP reference) {
  const auto equalities = compare_closure_parts(live, reference);
  return equalities ? r_support::r_flags(*equalities) : R_NilValue;
}

SEXP C_probe_48_expected_plain(SEXP expected) {
  return r_support::r_flag(are_plain_formals(expected));
}

}  // namespace quarvel::guards
