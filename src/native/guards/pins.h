// What the pin routines share. A pin is taken once, and kept alive for as long as R runs.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "core/support/function_ref.h"
#include "native/guards/lookups.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::guards {

struct Pin {
  SEXP env;
  SEXP symbol;
  SEXP value = R_NilValue;

  bool holds() const { return is_bound_to(env, symbol, value); }
  bool is_absent() const { return is_unbound(env, symbol) && is_unbound(R_GlobalEnv, symbol); }
};

// The environment and the name with which an item of a list of pins starts.
std::optional<Pin> named_pin(SEXP item);

// A new list of pin(0), pin(1), ..., or R's NULL as soon as one is refused.
SEXP collect_pins(R_xlen_t count, support::FunctionRef<std::optional<Pin>(R_xlen_t)> pin);

// The same from (environment, name) items that are all absent, of which there must be one at least.
// Each goes to notice() before it is tested.
SEXP collect_absent_pins(SEXP items, support::FunctionRef<void(const Pin&)> notice);

// Such a list, in a variable of static storage.
class PinTable {
 public:
  bool is_published() const { return !pins_.empty(); }
  // R's NULL publishes nothing. Returns is_published().
  bool publish(SEXP pins);

  R_xlen_t size() const;
  Pin operator[](R_xlen_t i) const;

  // Both fail until it is published.
  bool all_hold() const { return all(&Pin::holds); }
  bool all_absent() const { return all(&Pin::is_absent); }

 private:
  bool all(bool (Pin::*test)() const) const;

  r_support::PreservedSlot pins_;
};

// Keeps `operators` in an empty slot when they are base's `+`, `abs` and `-`. Says whether it did.
bool pin_operators(r_support::PreservedSlot& slot, SEXP operators);

}  // namespace quarvel::guards
