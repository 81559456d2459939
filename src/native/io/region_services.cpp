// The services of bridge/r_services.h that run a vector's own ALTREP methods.
#include <algorithm>

#include "bridge/r_services.h"
#include "core/support/function_ref.h"
#include "native/support/boundary.h"
#include "native/support/protect.h"

namespace quarvel::bridge {
namespace {

// A foreign vector's methods run R code, whose jump leaves as an RJump. Nothing can go wrong with
// an ordinary vector.
void read_vector(SEXP x, support::FunctionRef<void()> read) {
  if (ALTREP(x)) {
    r_support::call_r(read);
  } else {
    read();
  }
}

// Whether x holds the region, and read() got all of it.
bool read_region(SEXP x, R_xlen_t first, R_xlen_t count, support::FunctionRef<bool()> read) {
  bool done = false;
  read_vector(x, [&] {
    const R_xlen_t length = XLENGTH(x);
    done = first <= length && count <= length - first && read();
  });
  return done;
}

// A region method may give fewer elements than it was asked for.
template <class Value, class GetRegion>
bool fill_by_regions(GetRegion get_region, SEXP x, R_xlen_t first, std::span<Value> values) {
  while (!values.empty()) {
    const R_xlen_t count = get_region(x, first, std::ssize(values), values.data());
    if (count < 1 || count > std::ssize(values)) return false;
    first += count;
    values = values.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

double as_double(int value) { return value == NA_INTEGER ? NA_REAL : static_cast<double>(value); }

// An ordinary vector is read in place: scratch memory would be an allocation that R could refuse
// with a jump, where none is caught.
bool read_integers(SEXP x, R_xlen_t first, std::span<double> values) {
  if (!ALTREP(x)) {
    const int* held = (TYPEOF(x) == LGLSXP ? LOGICAL_RO(x) : INTEGER_RO(x)) + first;
    std::ranges::transform(std::span(held, values.size()), values.begin(), as_double);
    return true;
  }
  const void* scratch_mark = vmaxget();
  const std::span integers(r_support::r_scratch<int>(values.size()), values.size());
  const auto get_region = TYPEOF(x) == LGLSXP ? LOGICAL_GET_REGION : INTEGER_GET_REGION;
  const bool filled = fill_by_regions(get_region, x, first, integers);
  if (filled) std::ranges::transform(integers, values.begin(), as_double);
  vmaxset(scratch_mark);
  return filled;
}

const SEXP* gather_strings(SEXP x, R_xlen_t first, R_xlen_t count, SEXP keeper) {
  SEXP gathered = SET_VECTOR_ELT(keeper, 0, Rf_allocVector(STRSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) SET_STRING_ELT(gathered, i, STRING_ELT(x, first + i));
  return STRING_PTR_RO(gathered);
}

}  // namespace

std::size_t vector_length(SEXP x) {
  R_xlen_t length = 0;
  read_vector(x, [&] { length = Rf_xlength(x); });
  return static_cast<std::size_t>(length);
}

bool read_numeric_region_for_engine(SEXP x, R_xlen_t first, std::span<double> values) {
  return read_region(x, first, std::ssize(values), [&] {
    if (TYPEOF(x) == REALSXP) return fill_by_regions(REAL_GET_REGION, x, first, values);
    return read_integers(x, first, values);
  });
}

bool read_string_region_for_engine(SEXP x, R_xlen_t first, R_xlen_t count, SEXP keeper,
                                   const SEXP*& strings) {
  if (TYPEOF(x) != STRSXP) return false;
  return read_region(x, first, count, [&] {
    const auto* held = static_cast<const SEXP*>(DATAPTR_OR_NULL(x));
    strings = held != nullptr ? held + first : gather_strings(x, first, count, keeper);
    return true;
  });
}

}  // namespace quarvel::bridge
