// The services of bridge/r_services.h that run a vector's own ALTREP methods.
#include <algorithm>
#include <string_view>

#include "bridge/r_services.h"
#include "core/support/function_ref.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::bridge {
namespace {

using Status = RegionOutcome::Status;

struct RCallbackFrame {
  support::FunctionRef<bool()> body;  // answers whether it got all that was asked for
  RegionOutcome& outcome;
};

SEXP caught_conditions() {
  static r_support::PreservedSlot classes;
  if (classes.empty()) classes.set(r_support::r_strings({"interrupt", "error"}));
  return classes.get();
}

void copy_condition_message(SEXP condition, std::span<char> buffer) {
  r_support::Protect protect;
  SEXP call = protect(Rf_lang2(r_support::symbol<"conditionMessage">(), protect(condition)));
  int failed = 0;
  SEXP message = R_tryEvalSilent(call, R_BaseEnv, &failed);
  if (failed == 0 && TYPEOF(protect(message)) == STRSXP && XLENGTH(message) > 0) {
    SEXP first = protect(STRING_ELT(message, 0));
    if (first != NA_STRING) {
      std::string_view(Rf_translateCharUTF8(first)).copy(buffer.data(), buffer.size() - 1);
    }
  }
  protect.release();
}

SEXP rcallback_body(void* data) {
  const auto& frame = *static_cast<RCallbackFrame*>(data);
  if (frame.body()) frame.outcome.status = Status::Done;
  return R_NilValue;
}

SEXP rcallback_condition_handler(SEXP condition, void* data) {
  RegionOutcome& outcome = static_cast<RCallbackFrame*>(data)->outcome;
  outcome.status = Rf_inherits(condition, "interrupt") ? Status::Interrupted : Status::Failed;
  if (outcome.status == Status::Failed) copy_condition_message(condition, outcome.message);
  return R_NilValue;
}

void rcallback_trycatch(void* frame) {
  R_tryCatch(rcallback_body, frame, caught_conditions(), rcallback_condition_handler, frame,
             nullptr, nullptr);
}

RegionOutcome read_region(SEXP x, R_xlen_t first, R_xlen_t count,
                          support::FunctionRef<bool()> read) {
  const auto read_within_bounds = [&] {
    const R_xlen_t length = XLENGTH(x);
    return first <= length && count <= length - first && read();
  };
  RegionOutcome outcome;
  RCallbackFrame frame{read_within_bounds, outcome};
  // Nothing can go wrong with an ordinary vector, and catching conditions is slow.
  if (ALTREP(x)) {
    R_ToplevelExec(rcallback_trycatch, &frame);
  } else {
    rcallback_body(&frame);
  }
  return outcome;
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

bool read_integers(SEXP x, R_xlen_t first, std::span<double> values) {
  const void* scratch_mark = vmaxget();
  const std::span integers(r_support::r_scratch<int>(values.size()), values.size());
  const auto get_region = TYPEOF(x) == LGLSXP ? LOGICAL_GET_REGION : INTEGER_GET_REGION;
  const bool filled = fill_by_regions(get_region, x, first, integers);
  if (filled) {
    std::ranges::transform(integers, values.begin(), [](int value) {
      return value == NA_INTEGER ? NA_REAL : static_cast<double>(value);
    });
  }
  vmaxset(scratch_mark);
  return filled;
}

const SEXP* gather_strings(SEXP x, R_xlen_t first, R_xlen_t count, SEXP keeper) {
  SEXP gathered = SET_VECTOR_ELT(keeper, 0, Rf_allocVector(STRSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) SET_STRING_ELT(gathered, i, STRING_ELT(x, first + i));
  return STRING_PTR_RO(gathered);
}

}  // namespace

RegionOutcome read_numeric_region_for_engine(SEXP x, R_xlen_t first, std::span<double> values) {
  return read_region(x, first, std::ssize(values), [&] {
    if (TYPEOF(x) == REALSXP) return fill_by_regions(REAL_GET_REGION, x, first, values);
    return read_integers(x, first, values);
  });
}

RegionOutcome read_string_region_for_engine(SEXP x, R_xlen_t first, R_xlen_t count, SEXP keeper,
                                            const SEXP*& strings) {
  if (TYPEOF(x) != STRSXP) return {};
  return read_region(x, first, count, [&] {
    const auto* held = static_cast<const SEXP*>(DATAPTR_OR_NULL(x));
    strings = held != nullptr ? held + first : gather_strings(x, first, count, keeper);
    return true;
  });
}

}  // namespace quarvel::bridge
