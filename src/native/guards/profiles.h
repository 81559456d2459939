// A profile: the functions that an environment binds to a fixed list of names, as an R list.
// The folder's own header: no other folder includes it.
#pragma once

#include <span>

#include "native/support/symbols.h"
#include "rapi/r.h"

namespace quarvel::guards {

// The profile of `env`, when `frozen` has those names and identical functions. Else R's NULL.
SEXP build_profile(SEXP env, std::span<const r_support::LazySymbol> names, SEXP frozen);

// Whether `profile` is a list for those names, and `env` still binds its elements from `first` on.
bool profile_is_bound(SEXP env, std::span<const r_support::LazySymbol> names, SEXP profile,
                      R_xlen_t first = 0);

}  // namespace quarvel::guards
