/*
 * Pins a set of closures and base primitives once, then tells whether they are still as they were.
 * take_pins() gathers everything from the pin environment, defines `formals` there, and fills the
 * three holders. Closures and their records are matched by position, so both must be made from the
 * same list in the same order.
 */
#include "native/guards/plain_pins.h"

#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/gen_extra.h"
#include "native/guards/pins.h"
#include "native/guards/routines.h"
#include "native/proofs/arithmetic_dependencies.h"

namespace quarvel::guards {
namespace {

// They keep their own hold on what they pin, whatever becomes of the pin environment's lists.
struct PlainPublicPins {
  PinTable closures;  // published last: it publishes the rest
  r_support::PreservedSlot records;
  PinTable primitives;
};

PlainPublicPins pins;

SEXP collect_primitives(SEXP pin_env) {
  SEXP names = value_of<"primitive_names">(pin_env);
  SEXP values = value_of<"primitive_values">(pin_env);
  // Names and values are paired by position, so their lengths must agree before any value is read.
  if (TYPEOF(names) != STRSXP || !is_list_of(values, XLENGTH(names))) return R_NilValue;
  return collect_pins(XLENGTH(names), [&](R_xlen_t i) -> std::optional<Pin> {
    SEXP name = symbol_named(STRING_ELT(names, i));
    if (name == nullptr) return std::nullopt;
    return Pin{R_BaseEnv, name, VECTOR_ELT(values, i)};
  });
}

SEXP collect_closures(const NamedClosures& named) {
  return collect_pins(XLENGTH(named.live), [&](R_xlen_t i) {
    return std::optional(Pin{named.env(i), symbol_named(named.label(i)), named.closure(i)});
  });
}

// The caller's `protect` keeps the collected lists alive until the pins have been published.
bool take_pins(SEXP pin_env, r_support::Protect& protect) {
  if (pins.closures.is_published() || !gen_extra_unchanged(pin_env)) return false;
  const auto named = NamedClosures::read(pin_env);
  SEXP primitives = protect(collect_primitives(pin_env));
  // Tested before define_all(), so that primitives which are refused leave the pin environment
  // untouched.
  if (primitives == R_NilValue) return false;
  SEXP formals = protect(map_list(named.live, R_ClosureFormals));
  if (!define_all(pin_env, {{r_support::symbol<"formals">(), formals}})) return false;
  // The definition may have replaced one of the closures.
  if (!gen_extra_unchanged(pin_env)) return false;

  // The primitives and records go in before the closures, whose table alone decides whether pins
  // were taken.
  pins.primitives.publish(primitives);
  pins.records.set(map_list(named.live, closure_record));
  return pins.closures.publish(collect_closures(named));
}

bool closure_unchanged(R_xlen_t i) {
  SEXP closure = pins.closures[i].value;
  return is_undebugged(closure) && matches_record(closure, VECTOR_ELT(pins.records.get(), i));
}

}  // namespace

bool plain_public_pins_unchanged() {
  // all_hold() comes first: it fails while nothing is published, so closure_unchanged() does not
  // read records that have not been set.
  return pins.closures.all_hold() && all_positions(pins.closures.size(), closure_unchanged) &&
         pins.primitives.all_hold() && proofs::machine_double_xmax_intact(R_BaseEnv);
}

SEXP C_quarvel_probe_plain_public_pin(SEXP pin_env) {
  r_support::Protect protect;
  // take_pins() has finished by the time its protection is released, and the check after it reads
  // only what the pins hold themselves.
  return r_support::r_flag(protect.release(take_pins(pin_env, protect)) &&
                           plain_public_pins_unchanged());
}

}  // namespace quarvel::guards
