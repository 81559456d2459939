// Moving cells into a column that may be written.
// The folder's own header: no other folder includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "core/columns/compact_numeric.h"
#include "core/support/function_ref.h"
#include "core/support/workers.h"
#include "native/columns/vectors.h"
#include "native/mutation/row_plan.h"
#include "native/mutation/values.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// Scattered rows miss the cache one after another unless they are asked for this far ahead.
inline constexpr std::size_t PREFETCH_DISTANCE = 32;

// Runs store(cells[row], value) for each row, with `values` holding one each or one for all.
template <class Cell, class Store>
void scatter(Cell* cells, Rows rows, std::span<const Cell> values, Store store) {
  const std::size_t step = values.size() == 1 ? 0 : 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + PREFETCH_DISTANCE < rows.size()) {
      __builtin_prefetch(cells + rows[i + PREFETCH_DISTANCE], 1);
    }
    store(cells[rows[i]], values[i * step]);
  }
}

template <class Cell>
void scatter(Cell* cells, Rows rows, std::span<const Cell> values) {
  scatter(cells, rows, values, [](Cell& cell, Cell value) { cell = value; });
}

// scatter() for only those of the rows that lie in [begin, end) of the cells.
template <class Cell, class Store>
void scatter_within(std::span<Cell> cells, Rows rows, std::span<const Cell> values,
                    std::size_t begin, std::size_t end, Store store) {
  if (begin == 0 && end == cells.size()) return scatter(cells.data(), rows, values, store);
  const std::size_t step = values.size() == 1 ? 0 : 1;
  Batch<R_xlen_t> kept_rows;
  Batch<Cell> kept_values;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t kept = 0;
    for (; i < rows.size() && kept < kept_rows.size(); ++i) {
      kept_rows[kept] = rows[i];
      kept_values[kept] = values[i * step];
      kept += static_cast<std::size_t>(rows[i]) - begin < end - begin;
    }
    scatter<Cell>(cells.data(), {kept_rows.data(), kept}, {kept_values.data(), kept}, store);
  }
}

// One core can wait for only so many cache misses at once, so scattered rows are written on
// threads, each through all of the rows for its own stretch of the column: a repeated row still
// ends with its last value. write_stretch(begin, end) writes the rows of [begin, end); it is given
// the whole column, [0, cells), where the rows or the cells are too few to share, and where no
// other thread can be started, this one writes every stretch.
void scatter_on_threads(
    Rows rows, std::size_t cells,
    support::FunctionRef<void(std::size_t begin, std::size_t end)> write_stretch);

template <class Cell>
void scatter_on_threads(std::span<Cell> cells, Rows rows, std::span<const Cell> values) {
  scatter_on_threads(rows, cells.size(), [&](std::size_t begin, std::size_t end) {
    scatter_within(cells, rows, values, begin, end, [](Cell& cell, Cell value) { cell = value; });
  });
}

// Writes `values`, one for each selected row or one for all of them.
template <class Cell>
void write_cells(Cell* cells, const RowPlan& rows, std::span<const Cell> values) {
  const bool is_scalar = values.size() == 1;
  if (rows.covers_all()) {
    is_scalar ? std::fill_n(cells, rows.count(), values[0])
              : std::copy_n(values.data(), values.size(), cells);
  } else if (!rows.snapshot().empty()) {
    scatter_on_threads(std::span(cells, rows.limit()), rows.snapshot(), values);
  } else {
    rows.for_each_batch_unpolled([&](R_xlen_t first, Rows batch) {
      scatter(cells, batch, is_scalar ? values : values.subspan(first, batch.size()));
    });
  }
}

// The same for cells in the column's own format, keeping its missing count.
void write_compact_cells(columns::CompactNumeric& column, const RowPlan& rows,
                         support::Bytes cells);

// The same from one logical, integer or double vector to another of its type. The first is
// ordinary, and the second has a data pointer.
void write_numbers(SEXP vector, const RowPlan& rows, SEXP values);
// The same between character vectors.
void write_strings(SEXP strings, const RowPlan& rows, SEXP values);

// Writes the values through convert(numbers, results), which may raise half way.
void patch_doubles(double* cells, const NumericValues& values,
                   support::FunctionRef<void(Numbers, double*)> convert);

// Encodes and writes the values, raising half way as StorageStaging does at one that does not fit.
void patch_compact_cells(columns::CompactNumeric& column, const NumericValues& values);

}  // namespace quarvel::mutation
