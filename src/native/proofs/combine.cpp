/*
 * Joins plain Stata double columns natively in place of vctrs, and answers R's NULL or false when
 * a check fails. A request goes through the captured state, the shape checks and the dependency
 * proof before a value is copied. The copy writes to the rows it is told without checking them, so
 * it relies on the indices having been shown to be a partition first. The entry point for frames
 * finds its inputs in the calling R frame, or in that frame's caller, and assigns the finished
 * column there.
 */
#include "native/proofs/combine.h"

#include <climits>
#include <optional>

#include "native/columns/diagnostics.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/columns/vectors.h"
#include "native/proofs/attribute_plan.h"
#include "native/proofs/bindings.h"
#include "native/proofs/combine_state.h"
#include "native/proofs/doubles.h"
#include "native/proofs/helper_frames.h"
#include "native/support/poll.h"

namespace quarvel::proofs {
namespace {

// The rows of all the pieces, if they and their indices have the right shapes.
std::optional<R_xlen_t> total_rows(SEXP pieces, SEXP indices) {
  // An empty list is declined, not answered with an empty column.
  if (!r_support::is_plain(pieces, VECSXP) || XLENGTH(pieces) == 0) return std::nullopt;
  // R's NULL means "in order". The R_UnboundValue that mask_rows() gives for an unreadable mask is
  // not NULL, so it is declined here and not mistaken for a request without indices.
  if (indices != R_NilValue && !r_support::is_plain(indices, VECSXP, XLENGTH(pieces)))
    return std::nullopt;
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < XLENGTH(pieces); ++i) {
    r_support::poll_at(i);
    SEXP piece = VECTOR_ELT(pieces, i);
    if (!r_columns::is_plain_dta_double(piece)) return std::nullopt;
    if (indices != R_NilValue &&
        !r_support::is_plain(VECTOR_ELT(indices, i), INTSXP, XLENGTH(piece))) {
      return std::nullopt;
    }
    total += XLENGTH(piece);
    // Row numbers are R integers, so a longer result could not be indexed. Testing after each
    // piece also keeps the sum far from overflowing.
    if (total > INT_MAX) return std::nullopt;
  }
  return total;
}

// Holds the data itself, which a write to an owned piece would let go of.
SEXP data_vectors(SEXP pieces) {
  SEXP data = Rf_allocVector(VECSXP, XLENGTH(pieces));
  for (R_xlen_t i = 0; i < XLENGTH(pieces); ++i) {
    SET_VECTOR_ELT(data, i, r_columns::owned_backing_or_self(VECTOR_ELT(pieces, i)));
  }
  r_columns::count_copied_bytes(r_columns::CopyCounter::CombineRootRBytes,
                                XLENGTH(pieces) * sizeof(SEXP));
  return data;
}

// False at a row that is NA, outside 1 to `total`, or already in `taken`.
bool take_rows(SEXP rows, R_xlen_t total, unsigned char* taken) {
  const int* numbers = INTEGER_RO(rows);
  return r_support::all_polled_blocks(XLENGTH(rows), [&](R_xlen_t begin, R_xlen_t end) {
    return std::all_of(numbers + begin, numbers + end, [=](int number) {
      // NA is the smallest int, so the first test rejects it as well.
      if (number < 1 || number > total) return false;
      // One bit stands for one row: row 10 is bit 9 % 8 = 1 of byte 9 / 8 = 1, with mask 2. The
      // exchange sets the bit and yields the old byte, so a row that this piece or an earlier one
      // has named shows up as already set.
      unsigned char& byte = taken[(number - 1) / CHAR_BIT];
      const unsigned bit = 1U << (number - 1) % CHAR_BIT;
      return (std::exchange(byte, byte | bit) & bit) == 0;
    });
  });
}

// There are `total` indices in all, so they cover every row if they repeat none.
bool is_partition(SEXP indices, R_xlen_t total) {
  const void* scratch_mark = vmaxget();
  // Rounds up, so 10 rows take 2 bytes.
  const R_xlen_t bytes = (total + CHAR_BIT - 1) / CHAR_BIT;
  auto* taken = r_support::r_scratch<unsigned char>(bytes);
  r_columns::count_copied_bytes(r_columns::CopyCounter::CombinePartitionRBytes, bytes);
  r_support::for_each_polled(bytes, [=](R_xlen_t i) { taken[i] = 0; });

  bool distinct = true;
  for (R_xlen_t i = 0; distinct && i < XLENGTH(indices); ++i) {
    distinct = take_rows(VECTOR_ELT(indices, i), total, taken);
  }
  vmaxset(scratch_mark);
  return distinct;
}

// Relies on the order of the enumerators: std::max keeps the worst, and Unstorable ends the scan
// because nothing can be worse.
Storability storability_of_all(SEXP data) {
  Storability worst = Storability::Complete;
  for (R_xlen_t i = 0; worst != Storability::Unstorable && i < XLENGTH(data); ++i) {
    r_support::poll_at(i);
    worst = std::max(worst, storability_of(VECTOR_ELT(data, i)));
  }
  return worst;
}

// Without indices, `next` runs on from block to block and piece to piece, so the blocks must come
// in ascending order. With indices, rows {3, 1} send a piece's first value to column[2] and its
// second to column[0]. Those writes are unchecked: is_partition() must have passed, and `column`
// must have room for the total of all pieces.
void copy_pieces(SEXP data, SEXP indices, double* column) {
  double* next = column;
  for (R_xlen_t i = 0; i < XLENGTH(data); ++i) {
    const double* values = REAL_RO(VECTOR_ELT(data, i));
    const int* rows = indices == R_NilValue ? nullptr : INTEGER_RO(VECTOR_ELT(indices, i));
    r_support::for_each_polled_block(
        XLENGTH(VECTOR_ELT(data, i)), [&](R_xlen_t begin, R_xlen_t end) {
          if (rows == nullptr) {
            next = std::copy(values + begin, values + end, next);
          } else {
            for (R_xlen_t at = begin; at < end; ++at) column[rows[at] - 1] = values[at];
          }
          r_columns::count_copied_bytes(r_columns::CopyCounter::CombineCopiedPayloadBytes,
                                        (end - begin) * sizeof(double));
        });
  }
}

// The partition is proved before the column is allocated, both to keep copy_pieces() within bounds
// and because the new vector is filled by nothing else: a row that no index named would keep
// whatever the allocation left there.
SEXP combine(SEXP pieces, SEXP indices, R_xlen_t total, r_support::Protect& protect) {
  SEXP data = protect(data_vectors(pieces));
  if (indices != R_NilValue && !is_partition(indices, total)) return R_NilValue;
  const Storability storability = storability_of_all(data);
  if (storability == Storability::Unstorable) return R_NilValue;

  SEXP values = protect(r_columns::allocate_to_fill(REALSXP, total));
  copy_pieces(data, indices, REAL(values));
  // The column is marked as free of NA only if every piece was Complete; a storable but lesser
  // result leaves the mark off.
  SEXP column =
      with_no_na(r_columns::owned_adopt_double(values), storability == Storability::Complete);
  return r_columns::set_dta_numeric_class(column, stata::NumericKind::Double);
}

// The frame that passed its own `chunks` and `mask` on to `frame`, or R's NULL.
SEXP masking_frame(SEXP frame) {
  const auto passed_from = [&](SEXP name) {
    const bool is_passed_on = R_GetBindingType(name, frame) == R_BindingTypeDelayed &&
                              R_DelayedBindingExpression(name, frame) == name;
    return is_passed_on ? R_DelayedBindingEnvironment(name, frame) : R_NilValue;
  };
  if (!is_plain_environment(frame)) return R_NilValue;
  // Both arguments must still be unevaluated promises for the same names in one environment. If
  // just one was passed on, the other side is R's NULL, the two differ and the answer is NULL.
  SEXP caller = passed_from(r_support::symbol<"chunks">());
  return caller == passed_from(r_support::symbol<"mask">()) ? caller : R_NilValue;
}

// `mask$rows`, or R_UnboundValue.
SEXP mask_rows(SEXP frame, CombineState state) {
  constexpr R_xlen_t MAX_MASK_LENGTH = 128;
  SEXP mask = resolve_symbol_value(r_support::symbol<"mask">(), frame);
  // `$` is checked because the element is read natively, which matches `mask$rows` only while the
  // frame sees the captured operator.
  const bool is_readable = sees_captured_dollar(frame, state) && is_plain_named_list(mask) &&
                           XLENGTH(mask) <= MAX_MASK_LENGTH;
  return is_readable ? named_element(mask, "rows") : R_UnboundValue;
}

}  // namespace

SEXP try_combine_double(SEXP pieces, SEXP indices, SEXP unchop, SEXP state_list,
                        SEXP plan_dependencies) {
  const auto state = as_combine_state(state_list);
  if (!state || !attribute_plan_dependencies_unchanged((*state)[Combine::Package],
                                                       plan_dependencies, AttributeMode::Plan)) {
    return R_NilValue;
  }
  const auto total = total_rows(pieces, indices);
  // The proof about `unchop` covers plain double columns only, so the shapes have to be
  // established as well before combine() may run.
  if (!total || !combine_dependencies_unchanged(*state, unchop)) return R_NilValue;
  return r_support::with_protection(
      [&](r_support::Protect& protect) { return combine(pieces, indices, *total, protect); });
}

bool combine_double_into_current(bool masked, SEXP combine_state_env, SEXP plan_state_env) {
  // When masked, the inputs are read from the helper's caller and the result is assigned there,
  // not in the helper's own frame.
  SEXP frame = masked ? masking_frame(R_GetCurrentEnv()) : R_GetCurrentEnv();
  SEXP source = masked ? r_support::symbol<"chunks">() : r_support::symbol<"pieces">();
  SEXP target = masked ? r_support::symbol<"value">() : r_support::symbol<"result">();
  SEXP state_list = state_dependencies(combine_state_env);
  const auto state = as_combine_state(state_list);
  if (!state || !binding_writable(frame, target)) return false;

  return r_support::with_protection([&](r_support::Protect& protect) {
    protect(frame);
    // Whatever is unresolved has a shape that the combine declines.
    SEXP column =
        protect(try_combine_double(protect(resolve_symbol_value(source, frame)),
                                   protect(masked ? mask_rows(frame, *state) : R_NilValue),
                                   protect(assigned_unchop(frame, *state)), protect(state_list),
                                   state_dependencies(plan_state_env)));
    if (column == R_NilValue || !binding_writable(frame, target)) return false;
    // These are the arguments that the replaced R call would have evaluated. Forcing a promise can
    // run R code, so the target binding is checked once more afterwards, directly before the
    // assignment.
    force_arguments(frame, {source});
    if (masked) force_arguments(frame, {r_support::symbol<"mask">()});
    if (!binding_writable(frame, target)) return false;
    Rf_defineVar(target, column, frame);
    return true;
  });
}

}  // namespace quarvel::proofs
