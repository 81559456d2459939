/*
 * Collects the functions that an environment holds under a fixed list of names, provided that they
 * match a frozen list, and later tells whether the environment still holds them. The thorough
 * comparison of names and functions is made when the list is built. The later test compares
 * addresses alone.
 */
#include "native/guards/profiles.h"

#include "native/guards/closures.h"
#include "native/guards/likeness.h"

namespace quarvel::guards {

SEXP build_profile(SEXP env, std::span<const r_support::LazySymbol> names, SEXP frozen) {
  const R_xlen_t count = std::ssize(names);
  if (!is_list_of(frozen, count)) return R_NilValue;
  SEXP frozen_names = r_support::stored_attribute(frozen, R_NamesSymbol);
  const auto live = [&](R_xlen_t i) { return held_value(env, names[i]); };
  const auto matches = [&](R_xlen_t i) {
    return proofs::spells(STRING_ELT(frozen_names, i), names[i].name()) && Rf_isFunction(live(i)) &&
           is_identical(live(i), VECTOR_ELT(frozen, i));
  };
  // The type and length of `frozen_names` are tested first, because `matches` reads it with
  // STRING_ELT at each position.
  const bool all_match =
      r_support::is_vector_of(frozen_names, STRSXP, count) && all_positions(count, matches);
  return all_match ? make_list(count, live) : R_NilValue;
}

bool profile_is_bound(SEXP env, std::span<const r_support::LazySymbol> names, SEXP profile,
                      R_xlen_t first) {
  return is_list_of(profile, std::ssize(names)) &&
         all_positions(std::ssize(names), [&](R_xlen_t i) {
           // Positions below `first` pass unread: with `first` = 2, elements 0 and 1 may be bound
           // to anything.
           return i < first || held_value(env, names[i]) == VECTOR_ELT(profile, i);
         });
}

}  // namespace quarvel::guards
