/*
 * Turns items that name a binding into one flat R list of pins, and reads pins back from it by
 * position. The collectors give R's NULL as soon as one item is refused, and PinTable::publish()
 * takes that as nothing to publish, so no partial list from them gets into a table.
 */
#include "native/guards/pins.h"

#include "native/guards/closures.h"
#include "native/proofs/functions.h"

namespace quarvel::guards {
namespace {

// A list of pins is flat, with these for each.
enum PinField { Env, Symbol, Value, FieldCount };

// The order matters: pinned_plus() takes element 0 of the pinned list as `+`.
const r_support::LazySymbol OPERATORS[] = {"+", "abs", "-"};

}  // namespace

std::optional<Pin> named_pin(SEXP item) {
  // The caller must have checked that `item` is a list of at least two elements.
  SEXP env = VECTOR_ELT(item, Env);
  SEXP name = VECTOR_ELT(item, Symbol);
  if (!is_environment(env) || !r_support::is_one_string(name)) return std::nullopt;
  SEXP interned = symbol_named(STRING_ELT(name, 0));
  return interned == nullptr ? std::nullopt : std::optional(Pin{env, interned});
}

SEXP collect_pins(R_xlen_t count, support::FunctionRef<std::optional<Pin>(R_xlen_t)> pin) {
  r_support::Protect protect;
  // Protected during the loop, since pin(i) may allocate, as when it interns a name. The pin at i
  // = 2 fills elements 6, 7 and 8.
  SEXP pins = protect(Rf_allocVector(VECSXP, count * FieldCount));
  for (R_xlen_t i = 0; i < count; ++i) {
    const auto accepted = pin(i);
    if (!accepted) return protect.release(R_NilValue);
    SET_VECTOR_ELT(pins, i * FieldCount + Env, accepted->env);
    SET_VECTOR_ELT(pins, i * FieldCount + Symbol, accepted->symbol);
    SET_VECTOR_ELT(pins, i * FieldCount + Value, accepted->value);
  }
  return protect.release(pins);
}

SEXP collect_absent_pins(SEXP items, support::FunctionRef<void(const Pin&)> notice) {
  if (TYPEOF(items) != VECSXP || XLENGTH(items) == 0) return R_NilValue;
  return collect_pins(XLENGTH(items), [&](R_xlen_t i) {
    SEXP item = VECTOR_ELT(items, i);
    const auto pin = is_list_of(item, 2) ? named_pin(item) : std::nullopt;
    if (pin) notice(*pin);
    return pin && pin->is_absent() ? pin : std::nullopt;
  });
}

bool PinTable::publish(SEXP pins) {
  // Callers ask is_published() first, which keeps a table from being set twice.
  pins_.set(pins);
  return is_published();
}

R_xlen_t PinTable::size() const { return Rf_xlength(pins_.get()) / FieldCount; }

Pin PinTable::operator[](R_xlen_t i) const {
  const auto field = [&](PinField at) { return VECTOR_ELT(pins_.get(), i * FieldCount + at); };
  return {field(Env), field(Symbol), field(Value)};
}

bool PinTable::all(bool (Pin::*test)() const) const {
  return is_published() && all_positions(size(), [&](R_xlen_t i) { return ((*this)[i].*test)(); });
}

bool pin_operators(r_support::PreservedSlot& slot, SEXP operators) {
  // A filled slot refuses even the same operators again.
  if (!slot.empty() ||
      !proofs::sees_functions(R_BaseEnv, OPERATORS, operators, proofs::same_primitive)) {
    return false;
  }
  slot.set(operators);
  return true;
}

}  // namespace quarvel::guards
