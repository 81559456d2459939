#include "core/columns/conditional_patch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "core/stata/coding.h"
#include "core/stata/ranges.h"
#include "core/support/workers.h"

namespace quarvel::columns {
namespace {

using Mask = std::span<const std::uint8_t>;

template <class Coding>
class BlockPatcher {
 public:
  using Cell = typename Coding::Cell;

  BlockPatcher(const CompactNumeric& target, const Operand& replacement)
      : cells_(reinterpret_cast<Cell*>(target.cells)),
        temporal_(target.temporal),
        replacement_(replacement) {}

  bool patch(std::size_t first, Mask selected) {
    const std::span cells(cells_ + first, selected.size());
    const int rows = count(cells, selected, [](Cell) { return true; });
    if (rows == 0) return true;
    if (count(cells, selected, [](Cell cell) { return is_other_nan(cell); }) > 0) return false;

    const auto is_missing = [](Cell cell) { return Coding::is_missing(cell); };
    counts_.rows += rows;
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
    for (std::size_t i = 0; i < cells.size(); ++i) found += selected[i] & test(cells[i]);
    return found;
  }

  std::optional<Cell> cell_for(double x) const {
    const stata::MissingCode code = stata::missing_code_of(x);
    if (code == stata::CODE_VALUE) {
      const double units = stata::to_stata_units(x, temporal_);
      if (stata::is_representable_as(Coding::KIND, units)) return static_cast<Cell>(units);
    } else if (code == stata::CODE_SYSTEM_MISSING ||
               (!Coding::LEGACY && stata::is_tag_letter(code))) {
      return Coding::missing_cell(stata::to_cell_missing_code(code));
    }
    return std::nullopt;
  }

  bool write_scalar(std::span<Cell> cells, Mask selected) const {
    const std::optional<Cell> cell = cell_for(*replacement_.scalar());
    if (!cell) return false;
    std::transform(cells.begin(), cells.end(), selected.begin(), cells.begin(),
                   [written = *cell](Cell old, std::uint8_t is_selected) {
                     return is_selected != 0 ? written : old;
                   });
    return true;
  }

  bool write_column(std::span<Cell> cells, Mask selected, std::size_t first) const {
    std::array<double, COMPARISON_BLOCK_ROWS> room;
    const double* values = replacement_.read(first, {room.data(), cells.size()});
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (selected[i] == 0) continue;
      const std::optional<Cell> cell = cell_for(values[i]);
      if (!cell) return false;
      cells[i] = *cell;
    }
    return true;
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
      rows += patcher.counts().rows;
      missing_change += patcher.counts().missing_change;
      return patched;
    });
  };
  if (!support::all_row_ranges(target.size(), threads, patch_range)) return std::nullopt;
  return PatchCounts{rows, missing_change};
}

}  // namespace quarvel::columns
