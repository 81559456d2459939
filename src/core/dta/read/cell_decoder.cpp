/*
 * Turns blocks of rows into columns, a tile of at most TILE_ROWS rows at a time. The factories of
 * CellColumn pick a kernel for the coding, byte order and time kind beforehand, so the loops over
 * cells need not decide any of this. The CellDecoder constructor sorts the columns and groups
 * neighbours of equal width into strips. Decoding then loads one tile per strip and runs each
 * column's kernel on its lane, writing to rows counted from the block's first row.
 */
#include "core/dta/read/cell_decoder.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/stata/coding.h"
#include "core/support/bytes.h"

namespace quarvel::dta {
namespace {

template <class Cell, bool Swap>
Cell cell_at(const std::byte* cells, std::size_t row) {
  const Cell cell = support::load<Cell>(cells + row * sizeof(Cell));
  return Swap ? support::swap_bytes(cell) : cell;
}

// A counter as wide as the cells keeps the whole loop in vector registers of one shape.
template <class Cell>
using Counter = std::conditional_t<sizeof(Cell) == 1, std::uint8_t,
                                   std::conditional_t<sizeof(Cell) == 2, std::uint16_t, unsigned>>;
// With every cell of a lane missing, the one-byte counter reaches the number of rows, so a taller
// tile would make it wrap. For the same reason a kernel must not be given more than one tile's
// rows.
static_assert(TILE_ROWS <= std::numeric_limits<std::uint8_t>::max());

// Counts in the same pass as the copy, so that anyNA() never has to scan.
template <class Coding, bool Swap>
std::size_t copy_cells(const std::byte* __restrict cells, std::size_t rows,
                       std::byte* __restrict to) {
  using Cell = typename Coding::Cell;
  Counter<Cell> missing = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const Cell cell = cell_at<Cell, Swap>(cells, row);
    support::store(to + row * sizeof cell, cell);
    missing += stata::reads_as_na<Coding>(cell);
  }
  return missing;
}

// Returns 0 because widened columns keep no count of missing cells; adding it leaves the caller's
// count as it was.
template <class Coding, bool Swap, stata::TemporalKind Temporal>
std::size_t widen_cells(const std::byte* __restrict cells, std::size_t rows,
                        std::byte* __restrict to) {
  for (std::size_t row = 0; row < rows; ++row) {
    const auto cell = cell_at<typename Coding::Cell, Swap>(cells, row);
    support::store(to + row * sizeof(double), decode_cell<Coding>(cell, Temporal));
  }
  return 0;
}

// The cells of a lane lie side by side, so one copy serves them all. No bytes are swapped, and
// whoever reads the words must allow for the file's byte order.
std::size_t copy_words(const std::byte* cells, std::size_t rows, std::byte* to) {
  support::copy_bytes({cells, rows * sizeof(std::uint64_t)}, to);
  return 0;
}

template <class Coding, bool Swap>
CellColumn::Kernel widening_kernel(stata::TemporalKind temporal) {
  switch (temporal) {
    case stata::TemporalKind::Date: return widen_cells<Coding, Swap, stata::TemporalKind::Date>;
    case stata::TemporalKind::Datetime:
      return widen_cells<Coding, Swap, stata::TemporalKind::Datetime>;
    default: return widen_cells<Coding, Swap, stata::TemporalKind::None>;
  }
}

bool needs_swap(const DtaMetadata& metadata) { return metadata.byte_order != std::endian::native; }

// How many of `columns`, which are sorted, are lanes of the strip that starts at the first.
std::size_t count_lanes(std::span<const CellColumn> columns) {
  const CellColumn& first = columns.front();
  // Lanes must lie a whole number of cells from the first. Four-byte columns at offsets 10, 14 and
  // 22 have distances 0, 4 and 12 and can share a strip that is long enough, but one at 25 has
  // distance 15 and ends it. A wider column may start before the first, which makes the unsigned
  // distance wrap, but its width already excludes it.
  const auto is_lane = [&](const CellColumn& column) {
    const std::size_t distance = column.offset - first.offset;
    return column.width == first.width && distance < STRIP_BYTES && distance % first.width == 0;
  };
  return static_cast<std::size_t>(std::ranges::find_if_not(columns, is_lane) - columns.begin());
}

}  // namespace

CellColumn CellColumn::compact(const DtaMetadata& metadata, const DtaVariable& variable,
                               std::span<std::byte> cells) {
  const Kernel kernel = stata::visit_compact_coding(
      variable.type.numeric_kind(), metadata.release, [&]<class Coding>(Coding) -> Kernel {
        return needs_swap(metadata) ? copy_cells<Coding, true> : copy_cells<Coding, false>;
      });
  const std::size_t width = variable.type.cell_width();
  // The output is as wide as the input because the coding is kept. The index stays 0, so the
  // caller has to set it where columns have separate counts.
  return {variable.offset, width, kernel, cells.data(), width};
}

CellColumn CellColumn::doubles(const DtaMetadata& metadata, const DtaVariable& variable,
                               std::span<double> values) {
  // The display format, not the storage type, tells whether the numbers are dates or times.
  const stata::TemporalKind temporal = stata::temporal_kind_of_format(variable.format);
  const Kernel kernel =
      visit_coding(variable.type.numeric_kind(), metadata.release, [&]<class Coding>(Coding) {
        return needs_swap(metadata) ? widening_kernel<Coding, true>(temporal)
                                    : widening_kernel<Coding, false>(temporal);
      });
  return {variable.offset, variable.type.cell_width(), kernel,
          std::as_writable_bytes(values).data(), sizeof(double)};
}

CellColumn CellColumn::raw(const DtaVariable& variable, std::span<std::uint64_t> cells) {
  return {variable.offset, sizeof(std::uint64_t), copy_words, std::as_writable_bytes(cells).data(),
          sizeof(std::uint64_t)};
}

CellDecoder::CellDecoder(std::vector<CellColumn> columns) : columns_(std::move(columns)) {
  // count_lanes stops at the first column that does not fit, so possible lanes of a strip have to
  // be adjacent: equal widths together, then by offset.
  std::ranges::sort(columns_, {}, [](const CellColumn& c) { return std::pair(c.width, c.offset); });
  for (std::size_t first = 0; first < columns_.size();) {
    const CellColumn& column = columns_[first];
    const std::size_t lanes = count_lanes(std::span(columns_).subspan(first));
    // Transposing a whole strip takes about as long as copying three lanes one by one.
    const bool whole = lanes >= std::min<std::size_t>(3, STRIP_BYTES / column.width);
    const TileLoader load = (whole ? all_lanes_loader : first_lane_loader)(column.width);
    // With too few lanes the strip takes just the first column, and the next pass tries again from
    // its neighbour. The first column is always a lane of its own strip, so the loop advances by
    // at least one.
    strips_.push_back({column.offset, load, first, whole ? lanes : 1});
    first += strips_.back().column_count;
  }
  // Neighbours then find their cache lines still loaded, however wide the rows are.
  std::ranges::sort(strips_, {}, &Strip::offset);
}

void CellDecoder::decode(const RowBlock& block, std::span<std::uint64_t> missing_counts) const {
  // The tile is local and the members are only read, which lets threads share the decoder.
  Tile tile;
  for (std::size_t row = 0; row < block.rows; row += TILE_ROWS) {
    const std::size_t rows = std::min(TILE_ROWS, block.rows - row);
    for (const Strip& strip : strips_) {
      strip.load(block.bytes + row * block.stride + strip.offset, block.stride, rows, tile);
      for (const auto& column :
           std::span(columns_).subspan(strip.first_column, strip.column_count)) {
        std::byte* to = column.output + (block.first_row + row) * column.output_width;
        // Nothing guards this addition, so threads that decode at the same time need counts of
        // their own.
        missing_counts[column.index] +=
            column.kernel(tile.lane(column.offset - strip.offset), rows, to);
      }
    }
  }
}

}  // namespace quarvel::dta
