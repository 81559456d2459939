/*
 * Turns R's row numbers into checked positions from 0, a batch at a time, and settles how values
 * line up with them. The constructor reads the whole selection once, so a bad row raises before
 * the caller has a plan to write by. Later batches come from read(), which uses the snapshot if
 * there is one, counts up for a NULL selection, and otherwise converts and checks the vector
 * again.
 */
#include "native/mutation/row_plan.h"

#include <climits>
#include <numeric>

#include "native/columns/diagnostics.h"

namespace quarvel::mutation {
namespace {

// Without a branch, so that it vectorises. R's NA is the least integer.
bool convert_integer_rows(const int* numbers, R_xlen_t limit, std::span<R_xlen_t> rows) {
  const auto end = static_cast<unsigned>(std::min<R_xlen_t>(limit, INT_MAX));
  unsigned outside = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The subtraction wraps, so one comparison covers both ends. Row 1 becomes 0, row 0 becomes
    // 4294967295, and NA becomes 2147483647, which is not below `end` even at its largest.
    const unsigned row = static_cast<unsigned>(numbers[i]) - 1;
    outside |= static_cast<unsigned>(row >= end);
    rows[i] = row;
  }
  return outside == 0;
}

template <class Read>
bool convert_double_rows(Read read, R_xlen_t limit, std::span<R_xlen_t> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double number = read(static_cast<R_xlen_t>(i));
    // Written as a negation so that NaN fails too, and placed before the cast, which is undefined
    // for a double out of range.
    if (!(number >= 1 && number <= static_cast<double>(limit))) return false;
    const auto whole = static_cast<R_xlen_t>(number);
    // Refuses fractions: 2.5 is cut to 2, which differs from it.
    if (static_cast<double>(whole) != number) return false;
    rows[i] = whole - 1;
  }
  return true;
}

}  // namespace

void require_row_vector(SEXP rows, const char* message) {
  if (rows != R_NilValue && TYPEOF(rows) != INTSXP && TYPEOF(rows) != REALSXP) {
    Rf_error("%s", message);
  }
}

RowPlan::RowPlan(SEXP rows, R_xlen_t limit, r_support::Protect& protect)
    : count_(limit), limit_(limit) {
  if (rows == R_NilValue) return;
  require_row_vector(rows, "invalid reference mutation row plan");
  count_ = XLENGTH(rows);
  reader_ = r_columns::open_numeric_reader(rows, count_, protect);
  for_each_batch([](R_xlen_t, Rows) {});
}

void RowPlan::take_snapshot(std::span<R_xlen_t> room) {
  r_support::for_each_polled_block(count_, [&](R_xlen_t begin, R_xlen_t end) {
    convert(begin, room.subspan(begin, end - begin));
  });
  // Set only after the last block, so that read() cannot serve a half-filled room if a row raises.
  snapshot_ = room;
}

Rows RowPlan::read(R_xlen_t first, Batch<R_xlen_t>& buffer) const {
  // The last batch may be short: 2500 rows come as 1024, 1024 and 452.
  const std::span<R_xlen_t> rows(buffer.data(), std::min(BATCH_SIZE, count_ - first));
  if (!snapshot_.empty()) return snapshot_.subspan(first, rows.size());
  if (covers_all()) {
    std::iota(rows.begin(), rows.end(), first);
  } else {
    convert(first, rows);
  }
  return rows;
}

// Every reading checks again, because R code may have run since the last.
void RowPlan::convert(R_xlen_t first, std::span<R_xlen_t> rows) const {
  r_columns::count_reference_row_read(std::ssize(rows));
  const auto read_row = [&](R_xlen_t i) {
    return r_columns::read_numeric_value(reader_, first + i);
  };
  const bool valid = reader_.integers != nullptr
                         ? convert_integer_rows(reader_.integers + first, limit_, rows)
                         : convert_double_rows(read_row, limit_, rows);
  if (!valid) Rf_error("invalid reference mutation row");
}

// With rows 2 and 4 of a table of five, one value goes to both, two go in order, five give their
// second and fourth, and three raise.
ValueMode choose_value_mode(SEXP values, const RowPlan& rows, const char* mismatch) {
  const R_xlen_t length = Rf_xlength(values);
  if (length == 1) return ValueMode::Scalar;
  if (length == rows.count()) return ValueMode::PerSelectedRow;
  if (length != rows.limit()) Rf_error("%s", mismatch);
  return ValueMode::PerTargetRow;
}

}  // namespace quarvel::mutation
