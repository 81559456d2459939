/*
 * Turns columns into fixed-width rows and writes them in parallel. For each block, the calling
 * thread moves the column windows to the same rows and reserves the block's place in the file;
 * tasks then encode slices of it, tile by tile and column by column, and write each at its own
 * offset. The tasks share the columns and the strL plan for reading, take a buffer by participant,
 * and add to atomic replacement counts. When a task fails with a DtaWriteError, the block's text
 * cells are checked again in a fixed order.
 */
#include "core/dta/write/observations.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/dta/write/error.h"
#include "core/dta/write/numeric_cells.h"
#include "core/support/checked.h"
#include "core/support/memory.h"
#include "core/support/utf8.h"
#include "core/support/workers.h"

namespace quarvel::dta {
namespace {

// A block bounds the buffers of all threads together.
constexpr std::size_t BLOCK_BYTES = 64 * 1024 * 1024;
// A slice is still in its thread's cache when the system copies it.
constexpr std::size_t SLICE_BYTES = 512 * 1024;
// The columns of a tile are encoded in turn. However wide its rows are, a column touches one cache
// line of each, and the next columns find those lines in the first-level cache.
constexpr std::size_t TILE_ROWS = 256;

std::string_view checked_fixed_text(const ColumnWindow& column, std::size_t row) {
  const std::string_view text = column.utf8_text(row);
  const WriteVariable& variable = column.variable();
  if (text.size() <= variable.storage.width && !support::contains_nul(text)) return text;
  throw DtaWriteError::invalid_value(
      variable.name, row,
      fmt::format("string must contain at most {} UTF-8 bytes and no NUL", variable.storage.width));
}

void encode_fixed_texts(const ColumnWindow& column, RowRange rows, CellCursor cells) {
  const std::size_t width = column.variable().storage.width;
  // Asks for the first bytes of the texts ahead of the loop that reads them, so that the waits for
  // memory overlap.
  for (std::size_t row = rows.begin; row < rows.end; ++row) {
    __builtin_prefetch(column.text(row).data());
  }
  for (std::size_t row = rows.begin; row < rows.end; ++row) {
    const std::string_view text = checked_fixed_text(column, row);
    std::byte* cell = cells.next();
    support::copy_bytes(support::text_bytes(text), cell);
    // A text as wide as its cell gets no NUL; "ab" in a width of 5 gets three. The buffer serves
    // one slice after another, so old bytes have to be overwritten.
    std::fill(cell + text.size(), cell + width, std::byte{0});
  }
}

class ObservationWriter {
 public:
  ObservationWriter(Output& output, std::span<ColumnWindow> columns, const StrlPlan& strls)
      : output_(output),
        columns_(columns),
        strls_(strls),
        replaced_(columns.size()),
        buffers_(support::worker_count(support::DTA_WRITE_WORKERS, 0, {})) {
    // The row width must end up above zero, as write() divides by it.
    for (std::size_t variable = 0; variable < columns.size(); ++variable) {
      const stata::DtaStorageType storage = columns[variable].variable().storage;
      if (!storage.is_numeric()) text_variables_.push_back(variable);
      if (storage.kind == stata::StorageKind::StrL || columns[variable].is_fetched())
        direct_ = false;
      row_width_ += storage.cell_width();
    }
  }

  ReplacementCounts write(std::size_t rows) {
    // Rows of 100 bytes give 671,088 rows a block; a row wider than BLOCK_BYTES still gets a block
    // to itself.
    const std::size_t block_rows = std::max<std::size_t>(BLOCK_BYTES / row_width_, 1);
    for (std::size_t begin = 0; begin < rows;) {
      const RowRange block = fetch_block({begin, begin + block_rows});
      write_block(block);
      // Fewer rows than asked for may have been in view, so the next block starts at the end that
      // fetch_block() gave.
      begin = block.end;
    }
    return {replaced_.begin(), replaced_.end()};
  }

 private:
  // As many of the rows as all columns have in view at once.
  RowRange fetch_block(RowRange block) {
    for (std::size_t variable = 0; variable < columns_.size(); ++variable) {
      try {
        block.end = std::min(block.end, columns_[variable].move_to(block.begin));
      } catch (const DtaWriteError&) {
        // The columns before the failed one are already at this row. A bad text among them comes
        // earlier in the row and is thrown instead; otherwise the failure itself goes on.
        for (std::size_t earlier = 0; earlier < variable; ++earlier) {
          check_cell(earlier, block.begin);
        }
        throw;
      }
    }
    return block;
  }

  void write_block(RowRange block) {
    const std::uint64_t offset = output_.reserve(block.size() * row_width_);
    // Whole tiles, and at least one: rows of 100 bytes make tiles of 25,600 bytes, and 21 of them,
    // or 5,376 rows, are the fewest that reach 512 KiB.
    const std::size_t slice_rows =
        support::ceil_div(SLICE_BYTES, TILE_ROWS * row_width_) * TILE_ROWS;
    const auto write_slice = [&](support::Task task) {
      // With 5,376 rows of 100 bytes a slice, task 2 starts 10,752 rows into the block and writes
      // 1,075,200 bytes past the reserved offset.
      const std::size_t skipped = task.index * slice_rows;
      const std::size_t begin = block.begin + skipped;
      const RowRange slice{begin, std::min(begin + slice_rows, block.end)};
      const std::size_t length = slice.size() * row_width_;
      const support::MutableBytes bytes =
          support::allocating(length, "a slice of encoded rows",
                              [&] { return buffers_[task.participant].scratch(length); });
      encode_slice(slice, bytes);
      output_.write_at(offset + skipped * row_width_, bytes);
    };
    try {
      support::run_tasks(support::ceil_div(block.size(), slice_rows), buffers_.size(), write_slice,
                         [&] { output_.poll(); });
    } catch (const DtaWriteError&) {
      // Throws if a text cell of the block is bad. If none is, as may be after a failed write, the
      // caught error goes on.
      check_cells_in_order(block);
      throw;
    }
  }

  void encode_slice(RowRange slice, support::MutableBytes bytes) {
    for (std::size_t begin = slice.begin; begin < slice.end; begin += TILE_ROWS) {
      const RowRange tile{begin, std::min(begin + TILE_ROWS, slice.end)};
      std::byte* first_cell = &bytes[(begin - slice.begin) * row_width_];
      for (std::size_t variable = 0; variable < columns_.size(); ++variable) {
        encode_cells(variable, tile, CellCursor(first_cell, row_width_));
        // This moves along the row while the cursor steps down the rows: with cells of 4 and 8
        // bytes, the second column lands at bytes 4, 16, 28 and so on.
        first_cell += columns_[variable].variable().storage.cell_width();
      }
    }
  }

  void encode_cells(std::size_t variable, RowRange rows, CellCursor cells) {
    const ColumnWindow& column = columns_[variable];
    const stata::StorageKind kind = column.variable().storage.kind;
    if (kind == stata::StorageKind::Str) {
      encode_fixed_texts(column, rows, cells);
    } else if (kind == stata::StorageKind::StrL) {
      for (std::size_t row = rows.begin; row < rows.end; ++row) {
        support::store(cells.next(), strls_.cell(variable, column, row));
      }
    } else if (const std::size_t replaced = encode_numbers(column, rows, cells)) {
      // Slices of the same column may be encoded by several threads, hence the atomic; a count of
      // zero leaves it untouched.
      replaced_[variable] += replaced;
    }
  }

  // Which bad cell a thread meets first is down to timing, so the one to report is looked for
  // afresh: by variable when all columns are read directly, else by row.
  void check_cells_in_order(RowRange block) const {
    // If the first text column is bad in row 9 and the second in row 3, a step of the whole block
    // reports the first, and a step of one row the second.
    const std::size_t step = direct_ ? block.size() : 1;
    for (std::size_t begin = block.begin; begin < block.end; begin += step) {
      for (const std::size_t variable : text_variables_) {
        for (std::size_t row = begin; row < begin + step; ++row) check_cell(variable, row);
      }
    }
  }

  // A number is never refused.
  void check_cell(std::size_t variable, std::size_t row) const {
    const ColumnWindow& column = columns_[variable];
    const stata::StorageKind kind = column.variable().storage.kind;
    // The results are dropped: both calls are made for what they throw.
    if (kind == stata::StorageKind::Str) checked_fixed_text(column, row);
    if (kind == stata::StorageKind::StrL) strls_.cell(variable, column, row);
  }

  Output& output_;
  std::span<ColumnWindow> columns_;
  const StrlPlan& strls_;
  // In column order, which check_cells_in_order() relies on to report the first bad variable.
  std::vector<std::size_t> text_variables_;
  bool direct_ = true;
  std::size_t row_width_ = 0;
  std::vector<std::atomic<std::uint64_t>> replaced_;
  std::vector<support::RawArray<std::byte>> buffers_;  // one for each thread
};

}  // namespace

ReplacementCounts write_observations(Output& output, std::span<ColumnWindow> columns,
                                     std::size_t rows, const StrlPlan& strls) {
  return ObservationWriter(output, columns, strls).write(rows);
}

}  // namespace quarvel::dta
