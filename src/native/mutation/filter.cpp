// A filter's running result: one byte a row, 1 while the row is kept, behind an external pointer.
#include <algorithm>
#include <span>

#include "native/columns/regions.h"
#include "native/mutation/arguments.h"
#include "native/mutation/routines.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/poll.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

using Mask = std::span<Rbyte>;

SEXP filter_tag() { return r_support::symbol<"quarvel_filter_state">(); }

// It lasts until `protect` is released, even if R code finishes the filter meanwhile.
Mask filter_state_mask(SEXP state, r_support::Protect& protect) {
  // The type is tested first, because a tag can be read only from an external pointer.
  if (TYPEOF(state) != EXTPTRSXP || R_ExternalPtrTag(state) != filter_tag()) {
    Rf_error("invalid filter reduction state");
  }
  SEXP mask = protect(R_ExternalPtrProtected(state));
  // Finishing puts R's NULL in the protected slot, so a state that is used again afterwards stops
  // here.
  if (!r_support::is_ordinary(mask, RAWSXP)) Rf_error("expired filter reduction state");
  return {RAW(mask), static_cast<std::size_t>(XLENGTH(mask))};
}

// Ands a condition for the whole table into the mask. NA counts as false, and a row that was
// dropped once stays dropped whatever later conditions say.
void reduce_all(Mask mask, SEXP condition) {
  if (XLENGTH(condition) == 1) {
    // A single TRUE changes nothing, so the mask is touched only for FALSE or NA.
    if (LOGICAL_ELT(condition, 0) != TRUE) std::ranges::fill(mask, 0);
    return;
  }
  r_columns::for_each_region<int>(condition, [&](std::span<const int> holds, R_xlen_t first) {
    Rbyte* kept = &mask[first];
    for (const int value : holds) *kept++ &= value == TRUE;
  });
}

// Here the rows are numbers counted from 1, and the condition has either one value for them all or
// one value at the same position as each row number. Rows outside the group keep their byte.
void reduce_group(Mask mask, SEXP group_rows, SEXP condition) {
  const bool is_single = XLENGTH(condition) == 1;
  const int single = is_single ? LOGICAL_ELT(condition, 0) : FALSE;
  r_columns::for_each_region<int>(group_rows, [&](std::span<const int> rows, R_xlen_t position) {
    for (const int row : rows) {
      const int value = is_single ? single : LOGICAL_ELT(condition, position++);
      // NA is the smallest int in R, so the lower bound rejects it too.
      if (row < 1 || row > std::ssize(mask)) Rf_error("invalid filter group row");
      mask[row - 1] &= value == TRUE;
    }
  });
}

}  // namespace

SEXP C_quarvel_filter_start(SEXP n) {
  const bool is_number = r_columns::is_integer_or_double(n) && XLENGTH(n) == 1;
  const auto rows = is_number ? as_length(Rf_asReal(n)) : std::nullopt;
  // The upper limit keeps every row number within an int, which is what the finished result
  // stores.
  if (!rows || *rows > R_LEN_T_MAX) Rf_error("invalid filter row count");
  r_support::Protect protect;
  // The mask lives in the pointer's protected slot and the address stays null, so R's collector
  // frees it and no finalizer is needed.
  SEXP mask = protect(r_columns::allocate_to_fill(RAWSXP, *rows));
  std::fill_n(RAW(mask), *rows, 1);
  return protect.release(R_MakeExternalPtr(nullptr, filter_tag(), mask));
}

SEXP C_quarvel_filter_reduce(SEXP state, SEXP group_rows, SEXP condition) {
  r_support::Protect protect;
  const Mask mask = filter_state_mask(state, protect);
  const bool grouped = group_rows != R_NilValue;
  // A full-length condition is measured against the group when there is one, and against the whole
  // mask otherwise.
  const R_xlen_t rows = grouped ? Rf_xlength(group_rows) : std::ssize(mask);
  if ((grouped && TYPEOF(group_rows) != INTSXP) ||
      !(r_support::is_vector_of(condition, LGLSXP, 1) ||
        r_support::is_vector_of(condition, LGLSXP, rows))) {
    Rf_error("invalid filter reduction input");
  }
  if (grouped) {
    reduce_group(mask, group_rows, condition);
  } else {
    reduce_all(mask, condition);
  }
  return protect.release(R_NilValue);
}

SEXP C_quarvel_filter_finish(SEXP state, SEXP invert) {
  r_support::Protect protect;
  const Mask mask = filter_state_mask(state, protect);
  if (!r_support::is_one_flag(invert)) Rf_error("invalid filter inversion");
  // With invert TRUE the wanted rows are those whose byte is 0, so rows dropped because of an NA
  // are returned as well.
  const bool wants_kept = LOGICAL_ELT(invert, 0) == FALSE;
  const auto is_wanted = [wants_kept](Rbyte kept) { return (kept != 0) == wants_kept; };

  const R_xlen_t count = std::ranges::count_if(mask, is_wanted);
  SEXP result = protect(r_columns::allocate_to_fill(INTSXP, count));
  int* const rows = INTEGER(result);
  R_xlen_t found = 0;
  // Writing every row and keeping some is faster than a branch that cannot be predicted.
  r_support::for_each_polled(std::ssize(mask), [&](R_xlen_t row) {
    // An unwanted row is overwritten by the next one. For the bytes 1, 0, 1 the count is 2: slot 0
    // gets 1, slot 1 gets 2 and then 3, giving 1, 3. Once all are found, the next write would land
    // past the end.
    if (found == count) return;
    rows[found] = static_cast<int>(row + 1);
    found += is_wanted(mask[row]);
  });
  R_SetExternalPtrProtected(state, R_NilValue);
  return protect.release(result);
}

}  // namespace quarvel::mutation
