// The R strings made so far from the entries of a dictionary. A cache is R's NULL until it is
// needed.
//
// Every subset of a column gets a cache of its own, and may have a few rows of a dictionary of
// millions. So a cache is a list of pages, each made at its first string and shared between copies
// until one of them adds to it.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rapi/r.h"

namespace quarvel::r_columns {

inline constexpr std::size_t STRING_CACHE_PAGE_SLOTS = 1024;

SEXP new_string_cache(std::size_t entries);

// From now on, neither sees what is added to the other.
inline SEXP copy_string_cache(SEXP cache) { return Rf_shallow_duplicate(cache); }

// R's NULL if it has not been made.
inline SEXP cached_string(SEXP cache, std::uint32_t code) {
  if (cache == R_NilValue) return R_NilValue;
  SEXP page = VECTOR_ELT(cache, static_cast<R_xlen_t>(code / STRING_CACHE_PAGE_SLOTS));
  if (page == R_NilValue) return R_NilValue;
  return VECTOR_ELT(page, static_cast<R_xlen_t>(code % STRING_CACHE_PAGE_SLOTS));
}

// Adds the string, which need not be protected, to a cache made for `entries`, and returns it.
SEXP cache_string(SEXP cache, std::size_t entries, std::uint32_t code, SEXP string);

R_xlen_t count_cached_strings(SEXP cache);

}  // namespace quarvel::r_columns
