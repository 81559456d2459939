#include "native/guards/grouped_pins.h"

#include <algorithm>

#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/pins.h"
#include "native/guards/routines.h"

namespace quarvel::guards {
namespace {

// clang-format off
const r_support::LazySymbol SLOT_NAMES[] = {
    "new.env", "setdiff", ".set_ops_need_as_vector", "isa", "%in%", "unique", "unique.default",
    "tryCatch", "identical", "parent.frame", "environment", "obj_address", "maybe_missing",
    "is_missing"};
// clang-format on

// An entry is a list of an environment, a name and a value.
constexpr R_xlen_t ENTRY_LENGTH = 3;
constexpr R_xlen_t ENTRY_VALUE = 2;
constexpr R_xlen_t UNSET = -1;

bool enabled = true;
r_support::PreservedSlot operator_pins;
PinTable absent_pins;
PinTable public_pins;

// These three are set as items are read, and stay set when the list is then refused.
r_support::PreservedSlot unique_character_env;
R_xlen_t identical_index = UNSET;
R_xlen_t obj_address_index = UNSET;

// Only primitives are pinned: no closure is trusted, so neither is an entry that brings a reference
// closure as its fourth element.
std::optional<Pin> accept_entry(SEXP entry, R_xlen_t index) {
  if (!is_list_of(entry, ENTRY_LENGTH) && !is_list_of(entry, ENTRY_LENGTH + 1)) return std::nullopt;
  auto pin = named_pin(entry);
  if (!pin || !proofs::is_primitive(VECTOR_ELT(entry, ENTRY_VALUE))) return std::nullopt;
  pin->value = VECTOR_ELT(entry, ENTRY_VALUE);
  if (pin->symbol == r_support::symbol<"identical">()) identical_index = index;
  if (pin->symbol == r_support::symbol<"obj_address">()) obj_address_index = index;
  return pin->holds() && XLENGTH(entry) == ENTRY_LENGTH ? pin : std::nullopt;
}

bool grouped_slot_holds(R_xlen_t index) {
  return index != UNSET && index < public_pins.size() && public_pins[index].holds();
}

bool is_pinned(SEXP name) {
  const auto is_another = [&](R_xlen_t i) { return public_pins[i].symbol != name; };
  return !all_positions(public_pins.size(), is_another);
}

// The base namespace has the bindings of the base environment.
bool unique_character_absent() {
  const Pin method = {unique_character_env.get(), r_support::symbol<"unique.character">()};
  return method.is_absent() && is_unbound(R_BaseEnv, method.symbol);
}

}  // namespace

bool grouped_enabled() { return enabled; }

void disable_grouped() { enabled = false; }

SEXP pinned_plus() {
  return operator_pins.empty() ? R_NilValue : VECTOR_ELT(operator_pins.get(), 0);
}

bool grouped_pins_hold() { return enabled && public_pins.all_hold() && absent_pins.all_absent(); }

bool grouped_rebind_pins_hold() {
  return enabled && grouped_slot_holds(identical_index) && grouped_slot_holds(obj_address_index);
}

bool grouped_slot_pins_hold() {
  return enabled && public_pins.all_hold() && std::ranges::all_of(SLOT_NAMES, is_pinned) &&
         unique_character_absent();
}

SEXP C_quarvel_grouped_pin_operators(SEXP operators) {
  return r_support::r_flag(pin_operators(operator_pins, operators));
}

SEXP C_quarvel_grouped_pin_absent(SEXP items) {
  const auto notice = [](const Pin& pin) {
    if (pin.symbol == r_support::symbol<"unique.character">()) unique_character_env.set(pin.env);
  };
  return r_support::r_flag(!absent_pins.is_published() &&
                           absent_pins.publish(collect_absent_pins(items, notice)));
}

SEXP C_quarvel_grouped_pin_public(SEXP entries) {
  if (public_pins.is_published() || TYPEOF(entries) != VECSXP || XLENGTH(entries) == 0) {
    return r_support::r_flag(false);
  }
  SEXP pins = collect_pins(XLENGTH(entries),
                           [&](R_xlen_t i) { return accept_entry(VECTOR_ELT(entries, i), i); });
  return r_support::r_flag(publishes_grouped_pins() && public_pins.publish(pins));
}

SEXP C_quarvel_grouped_guard_public(SEXP) { return r_support::r_flag(grouped_pins_hold()); }

SEXP C_quarvel_probe_grouped_guard_live(SEXP) { return r_support::r_flag(grouped_pins_hold()); }

// It would have to trust `names<-.vctrs_vctr`, a closure.
SEXP C_quarvel_grouped_guard_early(SEXP) { return r_support::r_flag(false); }

}  // namespace quarvel::guards
