/*
 * Overwrites, in place, the cells of a column where a comparison holds, and reports how many rows
 * were selected and how the number of missing cells changed. Each range of rows gets its own
 * BlockPatcher, to which the comparison passes its blocks of 0s and 1s. A block's condition and
 * replacement are both read before its cells are written, so either may come from the target
 * itself. A refusal in one block makes the whole call return nothing, though blocks written by
 * then stay written.
 */
#include "core/columns/conditional_patch.h"

#include <array>
#include <atomic>
#include <span>

#include "core/stata/cell_encoding.h"
#include "core/stata/coding.h"
#include "core/support/workers.h"

namespace quarvel::columns {
namespace {

using Mask = std::span<const std::uint8_t>;

template <class Coding>
class BlockPatcher {
 public:
  using Cell = typename Coding::Cell;

  // Rows index straight into `cells`, so the target must be contiguous and without an owner, and
  // `replacement` must outlive the patcher.
  BlockPatcher(const CompactNumeric& target, const Operand& replacement)
      : cells_(reinterpret_cast<Cell*>(target.cells)),
        temporal_(target.temporal),
        replacement_(replacement) {}

  bool patch(std::size_t first, Mask selected) {
    const std::span cells(cells_ + first, selected.size());
    const int rows = count(cells, selected, [](Cell) { return true; });
    if (rows == 0) return true;
    // Checked before anything in the block is counted or written, and only for selected rows.
    if (count(cells, selected, [](Cell cell) { return is_other_nan(cell); }) > 0) return false;

    const auto is_missing = [](Cell cell) { return Coding::is_missing(cell); };
    counts_.rows += rows;
    // Missing cells are counted out before the write and in after it: 2 before and 1 after change
    // the count by -1.
    counts_.missing_change -= count(cells, selected, is_missing);
    const bool written = replacement_.scalar() ? write_scalar(cells, selected)
                                               : write_column(cells, selected, first);
    counts_.missing_change += count(cells, selected, is_missing);
    return written;
  }

  PatchCounts counts() const { return counts_; }

 private:
  static bool is_other_nan(Cell cell) {
    return stata::reads_as_na<Coding>(cell) != Coding::is_missing(cell);
  }

  template <class Test>
  static int count(std::span<const Cell> cells, Mask selected, Test test) {
    std::uint16_t found = 0;  // a block is short, and narrow sums take fewer instructions
    // The mask must be exactly 0 or 1 for this & to count rows.
    for (std::size_t i = 0; i < cells.size(); ++i) found += selected[i] & test(cells[i]);
    return found;
  }

  // Calls body(units) with the target's own units.
  template <class Body>
  decltype(auto) in_units(Body&& body) const {
    return stata::visit_stata_units(temporal_, body);
  }

  bool write_scalar(std::span<Cell> cells, Mask selected) const {
    const std::optional<Cell> cell = in_units(
        [&](auto units) { return stata::encode_cell<Coding>(*replacement_.scalar(), units); });
    if (!cell) return false;
    blend(cells, selected, [written = *cell](std::size_t) { return written; });
    return true;
  }

  // The whole block is encoded, which vectorises; a value that does not fit matters only where
  // the condition holds.
  bool write_column(std::span<Cell> cells, Mask selected, std::size_t first) const {
    std::array<double, COMPARISON_BLOCK_ROWS> room;
    const std::span values(replacement_.read(first, {room.data(), cells.size()}), cells.size());
    std::array<Cell, COMPARISON_BLOCK_ROWS> encoded;
    const stata::EncodedCells found = in_units(
        [&](auto units) { return stata::encode_cells<Coding>(values, encoded.data(), units); });
    // A 1000 for a byte column is a misfit wherever it stands. The second pass refuses it only in
    // a selected row, and elsewhere blend() keeps the old cell.
    if (found.misfits != 0 && any_selected_misfit(values, selected)) return false;
    blend(cells, selected, [&](std::size_t i) { return encoded[i]; });
    return true;
  }

  bool any_selected_misfit(std::span<const double> values, Mask selected) const {
    return in_units([&](auto units) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (selected[i] != 0 && !stata::encode_cell<Coding>(values[i], units)) return true;
      }
      return false;
    });
  }

  template <class Written>
  static void blend(std::span<Cell> cells, Mask selected, Written written) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Unselected cells are written back unchanged, so no other thread may write to the rows of
      // this block meanwhile.
      cells[i] = selected[i] != 0 ? written(i) : cells[i];
    }
  }

  Cell* cells_;
  stata::TemporalKind temporal_;
  const Operand& replacement_;
  PatchCounts counts_;
};

}  // namespace

std::optional<PatchCounts> engine_fused_compare_patch(const CompactNumeric& target,
                                                      const Comparison& condition,
                                                      const Operand& replacement,
                                                      std::size_t threads) {
  if (!stata::is_known_release(target.release) || !condition.is_usable() ||
      !replacement.is_usable()) {
    return std::nullopt;
  }
  std::atomic<std::int64_t> rows{0};
  std::atomic<std::int64_t> missing_change{0};
  const auto patch_range = [&](std::size_t begin, std::size_t end) {
    return visit_coding(target, [&]<class Coding>(Coding) {
      BlockPatcher<Coding> patcher(target, replacement);
      const bool patched = condition.all_blocks(
          begin, end, [&](std::size_t first, Mask holds) { return patcher.patch(first, holds); });
      // Added once for a whole range, so that workers rarely touch the shared totals.
      rows += patcher.counts().rows;
      missing_change += patcher.counts().missing_change;
      return patched;
    });
  };
  if (!support::all_row_ranges(target.size(), threads, patch_range)) return std::nullopt;
  return PatchCounts{rows, missing_change};
}

}  // namespace quarvel::columns
