/*
 * Captures the bodies, environments and attributes of a list of closures once, and later tells
 * whether the closures are still the same. Both routines read the guard environment through
 * ExtraBindings and put the closures to the same can_trust, so the capture and the check judge
 * them alike. gen_extra_unchanged is false until the three captured lists are there.
 */
#include "native/guards/gen_extra.h"

#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/likeness.h"
#include "native/guards/routines.h"
#include "native/proofs/trees.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t MAX_CLOSURES = 128;
constexpr proofs::AttributeLimits FEW_ATTRIBUTES = {.max_count = 4};

struct ExtraBindings {
  // The count comes from `envs`, or is 0 when that is no list, which is_prepared then refuses. The
  // other lists must have the same length.
  explicit ExtraBindings(SEXP guard_env)
      : named(NamedClosures::read(guard_env)),
        count(TYPEOF(named.envs) == VECSXP ? XLENGTH(named.envs) : 0),
        frozen(value_of<"frozen">(guard_env)),
        bodies(value_of<"bodies">(guard_env)),
        environments(value_of<"environments">(guard_env)),
        attributes(value_of<"attributes">(guard_env)) {}

  bool is_prepared() const {
    return count >= 1 && count <= MAX_CLOSURES && named.has_length(count) &&
           is_list_of(frozen, count);
  }

  // A capture asks for this, so it does not replace an earlier one.
  bool is_blank() const {
    return bodies == R_NilValue && environments == R_NilValue && attributes == R_NilValue;
  }

  bool is_captured() const {
    return is_list_of(bodies, count) && is_list_of(environments, count) &&
           is_list_of(attributes, count);
  }

  // For a closure that is known to be bound.
  bool can_trust(R_xlen_t i) const {
    SEXP closure = named.closure(i);
    return is_undebugged(closure) && formals_equivalent(closure, VECTOR_ELT(frozen, i)) &&
           proofs::AttributeList().collect(closure, FEW_ATTRIBUTES);
  }

  // Declared before `count`, whose initializer reads it: members are initialized in the order of
  // declaration.
  NamedClosures named;
  R_xlen_t count;
  SEXP frozen;
  SEXP bodies;
  SEXP environments;
  SEXP attributes;
};

}  // namespace

bool gen_extra_unchanged(SEXP extra_env) {
  const ExtraBindings extra(extra_env);
  return extra.is_prepared() && extra.is_captured() && all_positions(extra.count, [&](R_xlen_t i) {
           // is_bound_with goes first, since it settles that the element is a closure before its
           // attributes are read.
           return extra.named.is_bound_with(i, extra.bodies, extra.environments) &&
                  has_attribute_pairs(extra.named.closure(i), VECTOR_ELT(extra.attributes, i)) &&
                  extra.can_trust(i);
         });
}

SEXP C_quarvel_probe_gen_extra_capture(SEXP guard_env) {
  const ExtraBindings extra(guard_env);
  const auto qualifies = [&](R_xlen_t i) { return extra.named.is_bound(i) && extra.can_trust(i); };
  if (!extra.is_prepared() || !extra.is_blank() || !all_positions(extra.count, qualifies)) {
    return r_support::r_flag(false);
  }
  r_support::Protect protect;
  SEXP live = extra.named.live;
  // Each list is protected while the next is allocated; all three follow the order of `live`.
  const bool defined = define_all(
      guard_env, {{r_support::symbol<"bodies">(), protect(map_list(live, R_ClosureBody))},
                  {r_support::symbol<"environments">(), protect(map_list(live, R_ClosureEnv))},
                  {r_support::symbol<"attributes">(), protect(map_list(live, attribute_pairs))}});
  return r_support::r_flag(protect.release(defined));
}

}  // namespace quarvel::guards
