/*
 * Pins 19 closures once, by a record of each one's parts, and later tells whether they are bound
 * and unchanged. The probe fills the shared `pins`; after that grouped_bracket_pins_unchanged
 * compares just `match` and `identity`, provided that grouped_slot_pins_hold, while
 * grouped_bracket_pins_hold compares all 19. Before the pinning both are false.
 */
#include "native/guards/grouped_bracket_pins.h"

#include "native/guards/closures.h"
#include "native/guards/grouped_pins.h"
#include "native/guards/routines.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t COUNT = 19;
// No position of a closure, as these run from 0 to 18.
constexpr R_xlen_t UNSET = -1;

struct GroupedBracketPins {
  r_support::PreservedSlot env;  // set last: it publishes the rest
  r_support::PreservedSlot records;
  r_support::PreservedSlot function_primitive;
  // Set as the closures are read, and left set when a later one is refused.
  R_xlen_t match_slot = UNSET;
  R_xlen_t identity_slot = UNSET;
};

GroupedBracketPins pins;

bool accept_closure(const NamedClosures& named, R_xlen_t i) {
  // is_bound looks the label up in this environment, so the types are settled first.
  if (!is_environment(named.env(i)) || !is_closure(named.closure(i))) return false;
  if (proofs::spells(named.label(i), "match")) pins.match_slot = i;
  if (proofs::spells(named.label(i), "identity")) pins.identity_slot = i;
  return named.is_bound(i);
}

// R code may have rebound the lists since they were pinned, so their shapes are checked again.
bool can_compare(const NamedClosures& named) {
  return !pins.env.empty() && named.has_length(COUNT) &&
         is_bound_to(R_BaseEnv, r_support::symbol<"function">(), pins.function_primitive.get());
}

bool closure_unchanged(const NamedClosures& named, R_xlen_t i) {
  // UNSET is ruled out before anything is indexed: if no closure is labelled `match`, its slot
  // stays -1 and the answer is false.
  return i != UNSET && named.is_bound(i) &&
         matches_record(named.closure(i), VECTOR_ELT(pins.records.get(), i));
}

}  // namespace

bool grouped_bracket_pins_unchanged() {
  if (!grouped_slot_pins_hold()) return false;
  const auto named = NamedClosures::read(pins.env.get());
  return can_compare(named) && closure_unchanged(named, pins.match_slot) &&
         closure_unchanged(named, pins.identity_slot);
}

bool grouped_bracket_pins_hold(SEXP pin_env) {
  const auto named = NamedClosures::read(pin_env);
  // Another environment is refused even if it lists the same closures.
  return pin_env == pins.env.get() && can_compare(named) &&
         all_positions(COUNT, [&](R_xlen_t i) { return closure_unchanged(named, i); });
}

SEXP C_quarvel_probe_grouped_bracket_pin(SEXP pin_env) {
  const auto named = NamedClosures::read(pin_env);
  SEXP function_primitive = value_of<"function_primitive">(pin_env);
  if (!pins.env.empty() || !named.has_length(COUNT) ||
      !is_base_primitive(function_primitive, r_support::symbol<"function">(), SPECIALSXP) ||
      !all_positions(COUNT, [&](R_xlen_t i) { return accept_closure(named, i); })) {
    return r_support::r_flag(false);
  }
  // An R error while the records are allocated leaves `env` empty, so nothing counts as pinned.
  // The records follow the order of `live`, by which closure_unchanged finds them.
  pins.records.set(map_list(named.live, closure_record));
  pins.function_primitive.set(function_primitive);
  pins.env.set(pin_env);
  return r_support::r_flag(true);
}

}  // namespace quarvel::guards
