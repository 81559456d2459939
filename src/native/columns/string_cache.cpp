/*
 * Files strings by code in a two-level list: the code divided by the page size picks the page, and
 * the remainder picks the slot. A write makes a page that is still NULL and duplicates one that
 * another cache may hold, so copying a cache copies just its outer list.
 */
#include "native/columns/string_cache.h"

#include <algorithm>

#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

SEXP writable_page(SEXP cache, std::size_t entries, std::size_t number) {
  const auto position = static_cast<R_xlen_t>(number);
  SEXP page = VECTOR_ELT(cache, position);
  if (page == R_NilValue) {
    // The last page is cut to the entries left: with 2500 entries, page 2 gets min(1024, 2500 -
    // 2048) = 452 slots.
    const std::size_t slots =
        std::min(STRING_CACHE_PAGE_SLOTS, entries - number * STRING_CACHE_PAGE_SLOTS);
    return SET_VECTOR_ELT(cache, position, Rf_allocVector(VECSXP, static_cast<R_xlen_t>(slots)));
  }
  return MAYBE_SHARED(page) ? SET_VECTOR_ELT(cache, position, Rf_shallow_duplicate(page)) : page;
}

}  // namespace

SEXP new_string_cache(std::size_t entries) {
  // Rounds up: 2500 entries give 3523 / 1024 = 3 pages, and 0 entries give none.
  const std::size_t pages = (entries + STRING_CACHE_PAGE_SLOTS - 1) / STRING_CACHE_PAGE_SLOTS;
  return Rf_allocVector(VECSXP, static_cast<R_xlen_t>(pages));
}

SEXP cache_string(SEXP cache, std::size_t entries, std::uint32_t code, SEXP string) {
  r_support::Protect protect;
  // Making or duplicating a page can run the collector, and nothing else may hold the string yet.
  protect(string);
  SEXP page = writable_page(cache, entries, code / STRING_CACHE_PAGE_SLOTS);
  SET_VECTOR_ELT(page, static_cast<R_xlen_t>(code % STRING_CACHE_PAGE_SLOTS), string);
  return protect.release(string);
}

R_xlen_t count_cached_strings(SEXP cache) {
  R_xlen_t count = 0;
  for (R_xlen_t i = 0; i < Rf_xlength(cache); ++i) {
    SEXP page = VECTOR_ELT(cache, i);
    // A page not yet made is R's NULL, whose length is 0, so it adds nothing.
    for (R_xlen_t j = 0; j < Rf_xlength(page); ++j) count += VECTOR_ELT(page, j) != R_NilValue;
  }
  return count;
}

}  // namespace quarvel::r_columns
