// Reading a vector in spans: straight from its memory if it shows any, and otherwise through a
// buffer, so that no ALTREP vector is materialised.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "core/columns/gather.h"
#include "native/columns/vectors.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// The most elements in one span.
inline constexpr R_xlen_t REGION_LENGTH = 2048;

// R's region copy for a raw, logical, integer or double vector. Returns how many it copied.
inline R_xlen_t copy_region(SEXP x, R_xlen_t start, R_xlen_t count, void* out) {
  if (!ALTREP(x) && start >= 0 && count > 0 && count <= XLENGTH(x) - start) {
    // R's own goes element by element.
    const std::size_t width = element_bytes(TYPEOF(x));
    support::copy_bytes(
        {static_cast<const std::byte*>(DATAPTR_RO(x)) + start * width, count * width}, out);
    return count;
  }
  switch (TYPEOF(x)) {
    case RAWSXP: return RAW_GET_REGION(x, start, count, static_cast<Rbyte*>(out));
    case LGLSXP: return LOGICAL_GET_REGION(x, start, count, static_cast<int*>(out));
    case INTSXP: return INTEGER_GET_REGION(x, start, count, static_cast<int*>(out));
    default: return REAL_GET_REGION(x, start, count, static_cast<double*>(out));
  }
}

inline void copy_whole_region(SEXP x, R_xlen_t start, R_xlen_t count, void* out) {
  if (count > 0 && copy_region(x, start, count, out) != count) {
    Rf_error("an ALTREP vector gave fewer elements than its length");
  }
}

// Calls accept(std::span<const T>, first_index) until it answers false, and polls on the way. T is
// int for a logical or integer x, double for a double one, and SEXP for ordinary strings.
template <class T, class Accept>
bool all_regions(SEXP x, Accept accept) {
  std::array<T, REGION_LENGTH> buffer;
  const R_xlen_t length = XLENGTH(x);
  for (R_xlen_t begin = 0; begin < length; begin += REGION_LENGTH) {
    r_support::poll_at(begin);
    const R_xlen_t count = std::min(REGION_LENGTH, length - begin);
    const auto* data = static_cast<const T*>(DATAPTR_OR_NULL(x));
    if (data == nullptr) copy_whole_region(x, begin, count, buffer.data());
    const std::span<const T> region(data == nullptr ? buffer.data() : data + begin, count);
    if (!accept(region, begin)) return false;
  }
  return true;
}

template <class T, class Body>
void for_each_region(SEXP x, Body body) {
  all_regions<T>(x, [&](std::span<const T> region, R_xlen_t begin) {
    body(region, begin);
    return true;
  });
}

// A logical or integer vector of map(element) for each element of x.
template <class T, class Map>
SEXP map_elements(SEXP x, SEXPTYPE type, Map map) {
  r_support::Protect protect;
  SEXP result = protect(allocate_to_fill(type, XLENGTH(x)));
  auto* const out = static_cast<int*>(writable_data(result));
  for_each_region<T>(x, [&](std::span<const T> values, R_xlen_t begin) {
    std::ranges::transform(values, out + begin, map);
  });
  return protect.release(result);
}

inline bool holds_no_nan(SEXP doubles) {
  return all_regions<double>(doubles, [](std::span<const double> values, R_xlen_t) {
    return std::ranges::none_of(values, [](double value) { return value != value; });
  });
}

inline bool is_integer_or_double(SEXP x) { return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP; }

// all_regions() for an integer or double vector, with a generic `accept`.
template <class Accept>
bool all_numeric_regions(SEXP x, Accept accept) {
  return TYPEOF(x) == INTSXP ? all_regions<int>(x, accept) : all_regions<double>(x, accept);
}

// The same over subsetting indices, with each as the 0-based row that it picks among `rows`, or as
// NO_ROW: accept(std::span<const std::int64_t>, first_index).
template <class Accept>
bool all_subset_rows(SEXP indices, R_xlen_t rows, Accept accept) {
  std::array<std::int64_t, REGION_LENGTH> picks;
  return all_numeric_regions(indices, [&]<class T>(std::span<const T> region, R_xlen_t begin) {
    constexpr R_xlen_t LARGEST = std::is_integral_v<T> ? R_LEN_T_MAX : R_XLEN_T_MAX;
    const auto last = static_cast<T>(std::min(rows, LARGEST));
    std::ranges::transform(region, picks.begin(), [last](T index) {
      const T picked = ((index >= 1) & (index <= last)) ? index : columns::NO_ROW + 1;
      return static_cast<std::int64_t>(picked) - 1;
    });
    return accept(std::span<const std::int64_t>(picks.data(), region.size()), begin);
  });
}

}  // namespace quarvel::r_columns
