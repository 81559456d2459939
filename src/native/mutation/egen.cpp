// The summaries and group codes of Stata's egen.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>

#include "core/columns/group_coder.h"
#include "native/columns/owned.h"
#include "native/columns/regions.h"
#include "native/columns/vectors.h"
#include "native/mutation/egen_input.h"
#include "native/mutation/routines.h"
#include "native/support/handle.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/texts.h"

namespace quarvel::mutation {
namespace {

// R code passes these as numbers, Mean being 0 and Sum 3, so their order must not change.
enum class EgenSummaryKind { Mean, Minimum, Maximum, Sum };

constexpr double INFINITE = std::numeric_limits<double>::infinity();

// NA counts as true here.
bool unless_false(SEXP flag) { return Rf_asLogical(flag) != FALSE; }

// Turns NaN and both infinities into NA, so a sum that overflows comes back as missing.
double finite_or_na(double x) { return std::isfinite(x) ? x : NA_REAL; }

// Sums are plain doubles, from left to right, as Stata's are.
class Summary {
 public:
  // Keeps extremes both with and without the missing cells. One minimum is enough, because missing
  // cells rank above all numbers, as in Stata: it is a missing value only when there are no
  // numbers.
  void add(double cell) {
    lowest_ = std::min(lowest_, cell);
    highest_ = std::max(highest_, cell);
    if (EgenCoding::is_missing(cell)) return;
    highest_value_ = std::max(highest_value_, cell);
    sum_ += cell;
    ++values_;
  }

  double result(EgenSummaryKind kind, bool missing_counts) const {
    switch (kind) {
      // Without values this is 0 / 0, a NaN, which becomes NA.
      case EgenSummaryKind::Mean: return finite_or_na(sum_ / static_cast<double>(values_));
      case EgenSummaryKind::Sum:
        // A sum over no values is 0, unless missing cells count, when it is NA.
        return values_ == 0 && missing_counts ? NA_REAL : finite_or_na(sum_);
      case EgenSummaryKind::Minimum: return values_ > 0 || missing_counts ? in_r(lowest_) : NA_REAL;
      // For the cells 3, missing and 5 this gives 5, or the missing value itself if missing cells
      // count.
      default: return in_r(missing_counts ? highest_ : highest_value_);
    }
  }

 private:
  static double in_r(double cell) {
    // An infinity is the starting value of an extreme, left over when no cell was taken in, so
    // empty input gives NA.
    return std::isinf(cell) ? NA_REAL : decode_cell<EgenCoding>(cell, stata::TemporalKind::None);
  }

  double sum_ = 0;
  R_xlen_t values_ = 0;
  double lowest_ = INFINITE;
  double highest_ = -INFINITE;
  double highest_value_ = -INFINITE;
};

// The columns of a list, each held by the protection stack only while it is read: a list may have
// more of them than that stack has room for.
class EgenColumns {
 public:
  EgenColumns(SEXP list, const char* if_empty, const char* if_unequal)
      : list_(list), if_unequal_(if_unequal) {
    if (TYPEOF(list) != VECSXP || XLENGTH(list) == 0) Rf_error("%s", if_empty);
    // The first column sets the length that the others must have.
    rows_ = Rf_xlength(VECTOR_ELT(list_, 0));
  }

  R_xlen_t rows() const { return rows_; }

  void require_equal_lengths() const {
    // The empty body leaves just the length check of for_each, so unequal columns are refused
    // before any result is allocated.
    for_each([](SEXP, r_support::Protect&) {});
  }

  template <class Body>
  void for_each(Body body) const {
    for (R_xlen_t i = 0; i < XLENGTH(list_); ++i) {
      r_support::Protect protect;
      SEXP column = protect(VECTOR_ELT(list_, i));
      // Each time, since reading one column may run R code that swaps the next.
      if (Rf_xlength(column) != rows_) Rf_error("%s", if_unequal_);
      body(column, protect);
      protect.release();
    }
  }

 private:
  SEXP list_;
  const char* if_unequal_;
  R_xlen_t rows_;
};

// `results` start as NaN, for "no value yet". Sums of finite numbers never are.
template <class Fold>
void fold_rows(const EgenColumns& columns, bool nan_as_missing, std::span<double> results,
               Fold fold) {
  std::ranges::fill(results, std::numeric_limits<double>::quiet_NaN());
  FirstFault fault;
  EgenBlock room;
  columns.for_each([&](SEXP column, r_support::Protect& protect) {
    const EgenInput input(column, columns.rows(), nan_as_missing, protect);
    for (R_xlen_t first = 0; first < columns.rows(); first += EGEN_BLOCK_ROWS) {
      double* result = &results[first];
      for (const double cell : input.read(first, room, fault)) {
        // The first value in a row replaces the NaN and later ones are folded in, while missing
        // cells change nothing. When adding, a row of 3, missing and 5 goes from 3 to 3 to 8. A
        // maximum therefore needs no starting value of its own.
        if (!EgenCoding::is_missing(cell)) {
          *result = std::isnan(*result) ? cell : fold(*result, cell);
        }
        ++result;
      }
    }
  });
  // Faults are gathered through all columns and raised once at the end, when the results are of no
  // use anyway.
  fault.raise_if_found();
}

struct KeyRules {
  bool keeps_missing;
  bool nan_as_missing;
};

void push_text_key(columns::GroupCoder& coder, SEXP key, R_xlen_t rows, KeyRules rules,
                   FirstFault& fault) {
  // A string that has to be translated to UTF-8 takes memory from R's transient stack. Going back
  // to this mark after each row keeps a long column from piling it up; it must follow the push,
  // which reads that memory.
  const void* const scratch_mark = vmaxget();
  r_support::for_each_polled(rows, [&](R_xlen_t row) {
    r_support::Protect protect;
    SEXP string = protect(STRING_ELT(key, row));
    // Noted and not raised at once, so the loop goes on and push_keys raises it after the last
    // key.
    if (string == NA_STRING) fault.note(row, "Grouping keys cannot contain NA_character_");
    // The empty string is Stata's missing value for text. An excluded row is still pushed, so that
    // the coder gets one entry for each row and positions stay in step.
    if (!rules.keeps_missing && LENGTH(string) == 0) coder.exclude(row);
    coder.push(r_support::utf8_view(string));
    vmaxset(scratch_mark);
    protect.release();
  });
}

void push_numeric_key(columns::GroupCoder& coder, const EgenInput& key, R_xlen_t rows,
                      KeyRules rules, FirstFault& fault) {
  EgenBlock room;
  for (R_xlen_t first = 0; first < rows; first += EGEN_BLOCK_ROWS) {
    const std::span<const double> cells = key.read(first, room, fault);
    coder.push(cells);
    // When missing keys are kept, the condition fails at the start and the cells are not looked
    // through a second time.
    for (std::size_t i = 0; i < cells.size() && !rules.keeps_missing; ++i) {
      if (EgenCoding::is_missing(cells[i])) coder.exclude(first + i);
    }
  }
}

void push_keys(columns::GroupCoder& coder, const EgenColumns& keys, KeyRules rules) {
  FirstFault fault;
  keys.for_each([&](SEXP key, r_support::Protect& protect) {
    if (TYPEOF(key) == STRSXP) {
      push_text_key(coder, key, keys.rows(), rules, fault);
    } else {
      const EgenInput input(key, keys.rows(), rules.nan_as_missing, protect);
      push_numeric_key(coder, input, keys.rows(), rules, fault);
    }
    // Marks the end of this key's rows, so the coder can tell where the next key begins.
    coder.end_key();
  });
  fault.raise_if_found();
}

}  // namespace

SEXP C_quarvel_egen_summary(SEXP x, SEXP kind, SEXP missing, SEXP nan_as_missing) {
  const auto summary_kind = static_cast<EgenSummaryKind>(Rf_asInteger(kind));
  const bool missing_counts = unless_false(missing);
  const bool nan_is_missing = unless_false(nan_as_missing);
  const R_xlen_t rows = Rf_xlength(x);

  r_support::Protect protect;
  const EgenInput input(x, rows, nan_is_missing, protect);
  Summary summary;
  FirstFault fault;
  EgenBlock room;
  for (R_xlen_t first = 0; first < rows; first += EGEN_BLOCK_ROWS) {
    for (const double cell : input.read(first, room, fault)) summary.add(cell);
    // Checked after each block, so a faulty cell stops the work without the rest being read.
    fault.raise_if_found();
  }
  return protect.release(Rf_ScalarReal(summary.result(summary_kind, missing_counts)));
}

SEXP C_quarvel_egen_rows(SEXP columns, SEXP kind, SEXP missing, SEXP nan_as_missing) {
  r_support::Protect protect;
  const EgenColumns inputs(columns, "At least one numeric column is required",
                           "Columns must have equal lengths");
  inputs.require_equal_lengths();
  // Every kind other than Maximum is treated as a row total.
  const bool maximum = Rf_asInteger(kind) == static_cast<int>(EgenSummaryKind::Maximum);
  // What a row without any value gets: NA for a maximum, and for a total 0, or NA if `missing` is
  // not FALSE.
  const double without_values = maximum || unless_false(missing) ? NA_REAL : 0;
  const bool nan_is_missing = unless_false(nan_as_missing);

  SEXP result = protect(r_columns::allocate_to_fill(REALSXP, inputs.rows()));
  const std::span results(REAL(result), inputs.rows());
  if (maximum) {
    fold_rows(inputs, nan_is_missing, results, [](double a, double b) { return std::max(a, b); });
  } else {
    fold_rows(inputs, nan_is_missing, results, std::plus<>{});
  }
  // A NaN still marks a row without values, so it has to be told apart before finite_or_na would
  // make it NA. A total that overflowed, such as 1e308 + 1e308, becomes NA.
  for (double& x : results) x = std::isnan(x) ? without_values : finite_or_na(x);
  return protect.release(r_columns::owned_adopt_double(result));
}

SEXP C_quarvel_egen_group(SEXP columns, SEXP missing, SEXP nan_as_missing) {
  r_support::Protect protect;
  const EgenColumns keys(columns, "Supply at least one grouping column",
                         "Grouping columns must have equal lengths");
  // The rows that go back to R are held in an integer vector, which could not number more than
  // this.
  if (keys.rows() > R_LEN_T_MAX) Rf_error("Grouping currently supports at most INT_MAX rows");
  keys.require_equal_lengths();
  // The two flags treat NA differently: `missing` takes it as true, `nan_as_missing` as false.
  const KeyRules rules{unless_false(missing), Rf_asLogical(nan_as_missing) == TRUE};

  // R owns the coder, so that it is freed also when reading a key jumps.
  SEXP handle = protect(r_support::Handle<columns::GroupCoder>::make());
  r_support::Handle<columns::GroupCoder>::fill(handle,
                                               std::make_unique<columns::GroupCoder>(keys.rows()));
  columns::GroupCoder& coder = *r_support::Handle<columns::GroupCoder>::get(handle);
  push_keys(coder, keys, rules);

  SEXP result = protect(Rf_allocVector(VECSXP, 2));
  SEXP codes = protect(r_columns::allocate_to_fill(REALSXP, keys.rows()));
  // finish() fills the codes and returns the integers for "first", so it has to run before the
  // codes are adopted below.
  SET_VECTOR_ELT(result, 1,
                 r_support::r_integers(coder.finish(std::span(REAL(codes), keys.rows()))));
  SET_VECTOR_ELT(result, 0, r_columns::owned_adopt_double(codes));
  // Closed by hand on the normal way out, so the coder's memory need not wait for a garbage
  // collection.
  r_support::Handle<columns::GroupCoder>::close(handle);
  return protect.release(r_support::with_names(result, {"codes", "first"}));
}

// Neumaier's summation, which keeps the digits that each addition drops.
SEXP C_quarvel_summarize_sum(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("Expected a double summary vector");
  double sum = 0;
  double dropped = 0;
  const bool finite =
      r_columns::all_regions<double>(x, [&](std::span<const double> values, R_xlen_t) {
        return std::ranges::all_of(values, [&](double value) {
          const double next = sum + value;
          // The larger number keeps its digits, so the loss is worked out from the smaller one.
          // For 1e16, 1 and -1e16 the sum goes 1e16, 1e16, 0, while `dropped` gathers the lost 1,
          // and the result is 1 and not 0.
          dropped +=
              std::fabs(sum) >= std::fabs(value) ? (sum - next) + value : (value - next) + sum;
          sum = next;
          // Stops at the first sum that is infinite or NaN, since no later value can make it
          // finite again.
          return std::isfinite(sum);
        });
      });
  // A sum that is not finite is returned alone, because infinity minus infinity has made `dropped`
  // a NaN that would hide it. An empty vector gives 0.
  return Rf_ScalarReal(finite ? sum + dropped : sum);
}

}  // namespace quarvel::mutation
