// Which rows a replacement or generation writes, and how its values line up with them.
// The folder's own header: no other folder includes it.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "native/columns/cell_reader.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::mutation {

inline constexpr const char* INVALID_REPLACEMENT_PLAN = "invalid reference replacement plan";

// Rows and values travel in batches that stay in the first-level cache, so that each step is one
// typed loop whatever the vectors that they came from.
inline constexpr R_xlen_t BATCH_SIZE = 1024;
static_assert(support::POLL_PERIOD % BATCH_SIZE == 0);

template <class T>
using Batch = std::array<T, BATCH_SIZE>;

// Rows of the target, counted from 0.
using Rows = std::span<const R_xlen_t>;

// Raises `message` unless `rows` is NULL, integer or double.
void require_row_vector(SEXP rows, const char* message);

class RowPlan {
 public:
  // Raises unless every row is a whole number from 1 to `limit`. NULL selects all of them. The
  // plan lasts until `protect` is released.
  RowPlan(SEXP rows, R_xlen_t limit, r_support::Protect& protect);

  bool covers_all() const { return reader_.vector == R_NilValue; }
  R_xlen_t count() const { return count_; }
  R_xlen_t limit() const { return limit_; }

  // Copies the rows into `room`, which has count() elements, and reads them from there afterwards:
  // whatever then happens to the row vector, reading them cannot fail.
  void take_snapshot(std::span<R_xlen_t> room);
  Rows snapshot() const { return snapshot_; }

  // Runs body(position of the first, rows) over the selection, without polling...
  template <class Body>
  void for_each_batch_unpolled(Body&& body) const {
    Batch<R_xlen_t> buffer;
    for (R_xlen_t first = 0; first < count_; first += BATCH_SIZE) body(first, read(first, buffer));
  }

  // ...or with it.
  template <class Body>
  void for_each_batch(Body&& body) const {
    for_each_batch_unpolled([&](R_xlen_t first, Rows rows) {
      r_support::poll_at(first);
      body(first, rows);
    });
  }

  // Runs body(position, row), polling.
  template <class Body>
  void for_each(Body&& body) const {
    for_each_batch([&](R_xlen_t position, Rows rows) {
      for (const R_xlen_t row : rows) body(position++, row);
    });
  }

 private:
  Rows read(R_xlen_t first, Batch<R_xlen_t>& buffer) const;
  void convert(R_xlen_t first, std::span<R_xlen_t> rows) const;

  r_columns::NumericCellReader reader_;
  Rows snapshot_;
  R_xlen_t count_;
  R_xlen_t limit_;
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<RowPlan>);

enum class ValueMode {
  Scalar,          // one value for every selected row
  PerSelectedRow,  // a value for each, in the order of the rows
  PerTargetRow,    // a value for each row of the target, of which the selected ones are taken
};

// The one rule of every replacement and generation, however the column is held: as many values as
// selected rows go to those rows in their order, even where the target has as many rows, and only
// values as many as the target's rows, and not as the selected ones, give each selected row the
// value at its own position. Raises `mismatch` for any other count.
ValueMode choose_value_mode(SEXP values, const RowPlan& rows,
                            const char* mismatch = INVALID_REPLACEMENT_PLAN);

// How many values there are to check and stage: a scalar counts even when no row is selected.
inline R_xlen_t value_count(ValueMode mode, const RowPlan& rows) {
  return mode == ValueMode::Scalar ? 1 : rows.count();
}

}  // namespace quarvel::mutation
