/*
 * Gives the encoders one view of a column's rows, whether the column lies in memory or is fetched
 * by a callback. open_column_windows shares a fixed budget among the fetched columns to set the
 * rows of a region. A caller then brings a row into view with move_to before it reads numbers or
 * texts, and a later fetch reuses the same buffers, so what was read from them before no longer
 * holds.
 */
#include "core/dta/write/column_window.h"

#include <fmt/core.h>

#include <algorithm>

#include "core/dta/write/error.h"
#include "core/support/memory.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

// Numbers and texts each have this budget, of which a column takes so much for each row.
constexpr std::size_t REGION_BYTES = 8 * 1024 * 1024;
constexpr std::size_t NUMBER_BYTES = 12;
constexpr std::size_t TEXT_BYTES = 16;
constexpr std::size_t STRL_BYTES = 24;

// Three fetched numeric columns take 36 bytes a row, which gives 8388608 / 36 = 233016 rows. A
// very wide dataset still gets one row; zero means that no column of this sort is fetched.
std::size_t region_rows(std::size_t row_bytes) {
  return row_bytes == 0 ? 0 : std::max<std::size_t>(REGION_BYTES / row_bytes, 1);
}

}  // namespace

ColumnWindow::ColumnWindow(const WriteVariable& variable, std::size_t rows, std::size_t region_rows)
    : variable_(variable), rows_(rows), region_rows_(region_rows) {
  if (const auto* dictionary = std::get_if<const columns::DictStringStorage*>(&variable.source)) {
    dictionary_ = *dictionary;
  }
  // With all rows in view, move_to returns at once and never divides by a region size of zero.
  if (!is_fetched()) view_ = {0, rows};
}

bool ColumnWindow::is_fetched() const {
  return std::holds_alternative<NumericRegionReader>(variable_.source) ||
         std::holds_alternative<TextRegionReader>(variable_.source);
}

std::size_t ColumnWindow::move_to(std::size_t row) {
  if (row >= view_.begin && row < view_.end) return view_.end;
  // Regions start at multiples of their size, whichever row is asked for. With 100 rows a region
  // and 250 in all, row 230 fetches 200 to 250.
  const std::size_t begin = row - row % region_rows_;
  try {
    fetch({begin, std::min(begin + region_rows_, rows_)});
  } catch (const support::OutOfMemory&) {
    throw;
  } catch (const DtaWriteError&) {
    // Must come before the EngineError handler, which would catch this derived class and wrap the
    // message a second time.
    throw;  // a source that names the row itself
  } catch (const support::EngineError& error) {
    throw DtaWriteError::source_failed(variable_.name, row, error.message());
  }
  return view_.end;
}

void ColumnWindow::fetch(RowRange region) {
  if (variable_.storage.is_numeric()) {
    support::allocating(region.size() * sizeof(double), "a region of a column's numbers",
                        [&] { numbers_.resize(region.size()); });
    // The reader must be of the kind that the storage implies, or std::get throws
    // std::bad_variant_access.
    std::get<NumericRegionReader>(variable_.source)(region.begin, numbers_);
  } else {
    support::allocating(region.size() * sizeof(std::string_view), "a region of a column's texts",
                        [&] { texts_.resize(region.size()); });
    std::get<TextRegionReader>(variable_.source)(region.begin, texts_);
  }
  // Set only after the reader returns, so a region whose read failed is not taken to be in view.
  view_ = region;
}

std::string_view ColumnWindow::utf8_text(std::size_t row) const {
  const std::string_view value = text(row);
  if (dictionary_ != nullptr || support::is_valid_utf8(value)) return value;
  throw DtaWriteError::source_failed(variable_.name, row,
                                     fmt::format("{} {}", SOURCE_TEXT, support::NOT_VALID_UTF8));
}

std::vector<ColumnWindow> open_column_windows(const WriteDataset& dataset) {
  // Both sums must be complete before the first window is built, since a region's size depends on
  // all fetched columns of its sort.
  std::size_t number_bytes = 0;
  std::size_t text_bytes = 0;
  for (const WriteVariable& variable : dataset.variables) {
    if (std::holds_alternative<NumericRegionReader>(variable.source)) number_bytes += NUMBER_BYTES;
    if (std::holds_alternative<TextRegionReader>(variable.source)) {
      text_bytes += variable.storage.kind == stata::StorageKind::StrL ? STRL_BYTES : TEXT_BYTES;
    }
  }
  std::vector<ColumnWindow> windows;
  windows.reserve(dataset.variables.size());
  for (const WriteVariable& variable : dataset.variables) {
    const std::size_t row_bytes = variable.storage.is_numeric() ? number_bytes : text_bytes;
    windows.emplace_back(variable, dataset.rows, region_rows(row_bytes));
  }
  return windows;
}

}  // namespace quarvel::dta
