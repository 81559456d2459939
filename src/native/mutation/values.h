// The values of a replacement or generation, in the order of the rows that they go to.
// The folder's own header: no other folder includes it.
#pragma once

#include <span>

#include "native/columns/cell_reader.h"
#include "native/columns/string_plan.h"
#include "native/mutation/row_plan.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// R's doubles, with each NA as it stands.
using Numbers = std::span<const double>;

// Both classes last until `protect` is released, and no longer than the plan.

class NumericValues {
 public:
  // Raises unless the values are logical, integer or double.
  NumericValues(SEXP values, const RowPlan& rows, ValueMode mode, r_support::Protect& protect);

  const RowPlan& rows() const { return rows_; }
  bool is_scalar() const { return mode_ == ValueMode::Scalar; }
  R_xlen_t count() const { return value_count(mode_, rows_); }

  // Runs body(position of the first, numbers) over the count() values, polling.
  template <class Body>
  void for_each_batch(Body&& body) const {
    if (mode_ == ValueMode::PerTargetRow) {
      return for_each_row_batch([&](R_xlen_t first, Rows, Numbers batch) { body(first, batch); });
    }
    Batch<double> buffer;
    for (R_xlen_t first = 0; first < count(); first += BATCH_SIZE) {
      r_support::poll_at(first);
      body(first, read_run(first, std::min(BATCH_SIZE, count() - first), buffer));
    }
  }

  // Runs body(position of the first, rows, their numbers), polling. Not for a scalar.
  template <class Body>
  void for_each_row_batch(Body&& body) const {
    Batch<double> buffer;
    rows_.for_each_batch([&](R_xlen_t first, Rows rows) {
      body(first, rows,
           mode_ == ValueMode::PerTargetRow ? read_at(rows, buffer)
                                            : read_run(first, std::ssize(rows), buffer));
    });
  }

 private:
  Numbers read_run(R_xlen_t first, R_xlen_t count, Batch<double>& buffer) const;
  Numbers read_at(Rows rows, Batch<double>& buffer) const;

  r_columns::NumericCellReader reader_;
  const RowPlan& rows_;
  ValueMode mode_;
};

// NA reads as the empty string, which is Stata's missing one. A string may be new and unprotected.
// One marked as bytes has no encoding, and is refused as it is read, by its position from 1 in the
// values: "replacement value 2 is marked as bytes, which have no encoding", `what` being the first
// word.
class StringValues {
 public:
  // The values are character.
  StringValues(SEXP values, const RowPlan& rows, ValueMode mode, const char* what,
               r_support::Protect& protect);

  bool is_scalar() const { return mode_ == ValueMode::Scalar; }
  SEXP scalar() const { return at(0, 0); }

  // Runs body(position, string) over the values, a scalar once, polling.
  template <class Body>
  void for_each(Body&& body) const {
    if (mode_ == ValueMode::PerTargetRow) {
      return rows_.for_each([&](R_xlen_t i, R_xlen_t row) { body(i, at(i, row)); });
    }
    r_support::for_each_polled(value_count(mode_, rows_), [&](R_xlen_t i) { body(i, at(i, i)); });
  }

  // Stores them at their rows of an ordinary character vector, polling.
  void write_to(SEXP strings) const;

 private:
  SEXP at(R_xlen_t position, R_xlen_t row) const;
  void refuse_bytes(R_xlen_t index) const;

  r_columns::ReferenceStringPlan plan_;
  const RowPlan& rows_;
  ValueMode mode_;
  const char* what_;
};

}  // namespace quarvel::mutation
