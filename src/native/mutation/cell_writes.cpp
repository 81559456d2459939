/*
 * Writes replacement values into the memory of columns, by the way the row plan calls for: a plain
 * fill or copy when it covers all rows, stretches shared between threads when it has a snapshot,
 * and batch after batch otherwise. Compact columns also carry a count of missing cells, so their
 * writers either add up the change cell by cell or count afresh. The patch functions convert or
 * encode numeric values a batch at a time, then store them through these writers or straight into
 * the column.
 */
#include "native/mutation/cell_writes.h"

#include <atomic>

#include "native/mutation/storage_fit.h"

namespace quarvel::mutation {
namespace {

template <class Cell>
std::span<const Cell> cells_in(support::Bytes bytes) {
  // The bytes must be aligned for Cell; a rest shorter than one cell is dropped.
  return {reinterpret_cast<const Cell*>(bytes.data()), bytes.size() / sizeof(Cell)};
}

// Writes a cell, and counts how many more of the cells read as NA.
template <class Coding>
class CountingStore {
 public:
  using Cell = typename Coding::Cell;

  explicit CountingStore(std::int64_t& change) : change_(change) {}

  void operator()(Cell& cell, Cell value) const {
    // Must come before the store, as it needs the old cell: NA over a number adds 1, a number over
    // NA takes 1 away, and NA over NA adds 0. A repeated row stays right because its second write
    // compares with the first.
    change_ += stata::reads_as_na<Coding>(value) - stata::reads_as_na<Coding>(cell);
    cell = value;
  }

 private:
  // A reference, since scatter() takes its store by value and the copies must add to the same
  // count.
  std::int64_t& change_;
};

void scatter_compact_cells(columns::CompactNumeric& column, Rows rows, support::Bytes cells) {
  column.missing += visit_coding(column, [&]<class Coding>(Coding) {
    using Cell = typename Coding::Cell;
    std::int64_t change = 0;
    scatter(reinterpret_cast<Cell*>(column.cells), rows, cells_in<Cell>(cells),
            CountingStore<Coding>(change));
    return change;
  });
}

// Each stretch with a count of its own.
void scatter_compact_on_threads(columns::CompactNumeric& column, Rows rows, support::Bytes cells) {
  column.missing += visit_coding(column, [&]<class Coding>(Coding) {
    using Cell = typename Coding::Cell;
    const std::span target(reinterpret_cast<Cell*>(column.cells), column.size());
    std::atomic<std::int64_t> total{0};
    scatter_on_threads(rows, column.size(), [&](std::size_t begin, std::size_t end) {
      std::int64_t change = 0;
      // Goes through all the rows but stores only those in [begin, end), so no two threads read or
      // write the same cell.
      scatter_within(target, rows, cells_in<Cell>(cells), begin, end,
                     CountingStore<Coding>(change));
      // Added once for each stretch, so that threads do not contend for the atomic at every cell.
      total += change;
    });
    return total.load();
  });
}

}  // namespace

void scatter_on_threads(Rows rows, std::size_t cells,
                        support::FunctionRef<void(std::size_t, std::size_t)> write_stretch) {
  // The work is measured by the rows to write, not by the length of the column, though it is the
  // column that is cut into stretches.
  const std::size_t threads =
      support::worker_count(support::SCATTER_WORKERS, 0, {.cells = rows.size()});
  // No stretch fails, and each is written on as many threads as can be started.
  support::all_row_ranges(cells, threads, [&](std::size_t begin, std::size_t end) {
    write_stretch(begin, end);
    return true;
  });
}

void write_compact_cells(columns::CompactNumeric& column, const RowPlan& rows,
                         support::Bytes cells) {
  const std::size_t width = column.width();
  const bool is_scalar = cells.size() == width;
  if (!rows.snapshot().empty()) return scatter_compact_on_threads(column, rows.snapshot(), cells);
  if (!rows.covers_all()) {
    return rows.for_each_batch_unpolled([&](R_xlen_t first, Rows batch) {
      scatter_compact_cells(column, batch,
                            is_scalar ? cells : cells.subspan(first * width, batch.size() * width));
    });
  }
  visit_coding(column, [&]<class Coding>(Coding) {
    using Cell = typename Coding::Cell;
    write_cells(reinterpret_cast<Cell*>(column.cells), rows, cells_in<Cell>(cells));
    const auto missing =
        static_cast<std::int64_t>(columns::count_missing<Coding>(cells_in<Cell>(cells)));
    // Every cell was replaced, so the old count no longer matters. A single NA written everywhere
    // makes the count the whole length.
    column.missing = is_scalar ? missing * column.length : missing;
  });
}

void write_numbers(SEXP vector, const RowPlan& rows, SEXP values) {
  const support::Bytes bytes(static_cast<const std::byte*>(DATAPTR_RO(values)),
                             r_columns::data_bytes(values));
  if (TYPEOF(vector) == REALSXP) return write_cells(REAL(vector), rows, cells_in<double>(bytes));
  // Logical and integer vectors both keep int cells, so one branch serves them.
  write_cells(static_cast<int*>(r_columns::writable_data(vector)), rows, cells_in<int>(bytes));
}

void write_strings(SEXP strings, const RowPlan& rows, SEXP values) {
  const bool is_scalar = XLENGTH(values) == 1;
  rows.for_each_batch_unpolled([&](R_xlen_t position, Rows batch) {
    for (const R_xlen_t row : batch) {
      // Goes through R's setter and not through raw memory, because the garbage collector has to
      // learn of each new reference.
      SET_STRING_ELT(strings, row, STRING_ELT(values, is_scalar ? 0 : position++));
    }
  });
}

void patch_doubles(double* cells, const NumericValues& values,
                   support::FunctionRef<void(Numbers, double*)> convert) {
  Batch<double> converted;
  if (values.is_scalar()) {
    // Converted once, before any cell is written, so a scalar that raises leaves the column as it
    // was.
    values.for_each_batch([&](R_xlen_t, Numbers scalar) { convert(scalar, converted.data()); });
    write_cells(cells, values.rows(), Numbers(converted).first(1));
  } else if (values.rows().covers_all()) {
    values.for_each_batch([&](R_xlen_t first, Numbers batch) { convert(batch, cells + first); });
  } else {
    values.for_each_row_batch([&](R_xlen_t, Rows rows, Numbers batch) {
      convert(batch, converted.data());
      // A batch is stored only after all of it is converted; if convert raises, earlier batches
      // are already in the column.
      scatter(cells, rows, Numbers(converted).first(rows.size()));
    });
  }
}

void patch_compact_cells(columns::CompactNumeric& column, const NumericValues& values) {
  alignas(float) std::byte buffer[BATCH_SIZE * sizeof(float)];
  const StorageStaging staging(column, values);
  const auto encoded = [&](Numbers batch) {
    staging.encode(batch, buffer);
    // The view points into the shared buffer, so it holds only until the next batch is encoded.
    // The count that encode returns is not needed here, as the writers keep their own.
    return support::Bytes(buffer, batch.size() * column.width());
  };
  if (values.is_scalar()) {
    values.for_each_batch([&](R_xlen_t, Numbers scalar) {
      write_compact_cells(column, values.rows(), encoded(scalar));
    });
  } else if (values.rows().covers_all()) {
    // Starts from zero because every cell is about to be replaced, and each encoded batch adds its
    // own missing cells.
    column.missing = 0;
    values.for_each_batch([&](R_xlen_t first, Numbers batch) {
      column.missing += staging.encode(batch, column.cells + first * column.width());
    });
  } else {
    values.for_each_row_batch([&](R_xlen_t, Rows rows, Numbers batch) {
      scatter_compact_cells(column, rows, encoded(batch));
    });
  }
}

}  // namespace quarvel::mutation
