/*
 * Finds the vector that a helper is about to work on by its variable name, compares its length
 * with size_minimum, and counts the outcome under the helper's path. Only Continue lets the proof
 * go ahead.
 */
#include "native/proofs/size_gate.h"

#include <bit>
#include <optional>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/proofs/bindings.h"
#include "native/proofs/diagnostics.h"

namespace quarvel::proofs {
namespace {

// Asking someone else's ALTREP vector for its length could run R code.
std::optional<R_xlen_t> numeric_vector_length(SEXP x, bool accept_integers) {
  const bool is_integer = r_support::has_type(x, INTSXP) || r_support::has_type(x, LGLSXP);
  if (!r_support::has_type(x, REALSXP) && !(accept_integers && is_integer)) return std::nullopt;
  if (!ALTREP(x)) return XLENGTH(x);
  if (const columns::CompactNumeric* column = r_columns::compact_numeric_of(x))
    return column->length;
  if (r_columns::is_owned_real(x)) return XLENGTH(r_columns::owned_backing(x));
  return std::nullopt;
}

SizeOutcome measure(SEXP variable, SEXP frame, bool accept_integers = false) {
  const auto rows = numeric_vector_length(resolve_binding_value(variable, frame), accept_integers);
  if (!rows) return Unknown;
  // The minimum itself is enough: at 100, a length of 100 continues and 99 is small.
  return *rows >= size_minimum.get() ? Continue : Small;
}

SizeOutcome measure_operands(SEXP frame) {
  const SizeOutcome of_x = measure(r_support::symbol<"x">(), frame, true);
  // One long operand suffices: with a minimum of 100, lengths 1 and 500 continue. When x is
  // Unknown, y is not consulted.
  return of_x == Small ? measure(r_support::symbol<"y">(), frame, true) : of_x;
}

std::optional<SizeOutcome> measure_for(unsigned path, SEXP frame) {
  switch (path) {
    case ScalarPath: return measure_operands(frame);
    case ComputedPath: return measure(r_support::symbol<"result">(), frame);
    case ConstructPath: return measure(r_support::symbol<"x">(), frame);
    case HoldsPath: return measure(r_support::symbol<"doubles">(), frame);
    default: return std::nullopt;
  }
}

}  // namespace

bool numeric_size_gate(SEXP frame, unsigned path) {
  // A minimum of 0 switches the gate off, so any path passes, unmeasured and uncounted.
  if (size_minimum.get() == 0) return true;
  const std::optional<SizeOutcome> outcome = measure_for(path, frame);
  if (!outcome) return false;
  // Each path bit owns a run of SizeOutcomeCount counters, so GateCounter must keep the order of
  // the bits and of SizeOutcome. With three outcomes, a path of 4 has bit position 2 and starts at
  // counter 6.
  gate_outcomes.add(static_cast<GateCounter>(std::countr_zero(path) * SizeOutcomeCount + *outcome));
  return outcome == Continue;
}

}  // namespace quarvel::proofs
