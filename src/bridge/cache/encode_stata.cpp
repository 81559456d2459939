/*
 * Turns numeric columns into Arrow arrays of Stata cells by two routes. Cells that are already
 * compact are viewed in place run by run, or copied with a new missing code when their legacy
 * coding turns out to be needless. Doubles are scanned once to choose the coding and again to
 * encode them into a fresh array. Both routes ask the same question first, whether some value lies
 * in the legacy tail, and the answer covers the whole column, so its chunks share one coding.
 */
#include "bridge/cache/encode_stata.h"

#include <algorithm>
#include <new>

#include "bridge/cache/arrays.h"
#include "bridge/cache/column_error.h"
#include "core/cache/documents.h"
#include "core/stata/cell_encoding.h"
#include "core/stata/coding.h"
#include "core/stata/ranges.h"
#include "core/stata/storage.h"
#include "core/support/memory.h"

namespace quarvel::bridge {
namespace {

// A legacy coding spells more values than the storage's range, which only its cells can hold.
template <class Coding>
constexpr stata::StataStorageRange range_of_coding() {
  return Coding::LEGACY ? stata::legacy_storage_range(Coding::KIND)
                        : stata::storage_range(Coding::KIND);
}

template <class Cell>
Cell modern_system_missing(stata::NumericKind kind) {
  // The cast gives the lambda one return type, Cell, whichever coding the visitor passes to it.
  return stata::visit_compact_coding(kind, []<class Modern>(Modern) {
    return static_cast<Cell>(Modern::missing_cell(stata::SYSTEM_MISSING));
  });
}

bool has_tail_cells(const columns::CompactNumeric& column) {
  bool found = false;
  columns::for_each_coded_run(column, 0, column.size(),
                              [&]<class Coding>(Coding, auto cells, std::size_t) {
                                // Once a tail cell is found, the short circuit leaves the cells of
                                // later runs unread.
                                found = found || std::ranges::any_of(cells, [](auto cell) {
                                          return stata::is_legacy_tail_value(Coding::KIND, cell);
                                        });
                              });
  return found;
}

template <class Coding>
arrow::Array in_modern_coding(std::span<const typename Coding::Cell> cells) {
  using Cell = typename Coding::Cell;
  // Looked up once, outside the loop over the cells. Each missing cell maps to this one code, and
  // the other cells are copied as they are.
  const auto missing = modern_system_missing<Cell>(Coding::KIND);
  return convert_array(cache::storage_arrow_type(Coding::KIND), cells,
                       [=](Cell cell) { return Coding::is_missing(cell) ? missing : cell; });
}

// Only a legacy coding leaves missing values aside that it could not spell.
void refuse_any_extended_missing(const ArrowColumnDescriptor& column) {
  for (const double x : column.values<double>()) {
    // A letter of zero lets the value pass; the first value with a letter is named in the error.
    if (const int letter = stata::tagged_na_valid_letter(x)) {
      fail_column(column.name, "cannot combine legacy tail values with extended missing `{}`",
                  stata::missing_value_name(stata::to_cell_missing_code(letter)));
    }
  }
}

template <class Coding>
StataCells encode_in_coding(const ArrowColumnDescriptor& column, stata::TemporalKind temporal) {
  using Cell = typename Coding::Cell;
  const std::span<const double> values = column.values<double>();
  auto cells = fresh_array<Cell>(values.size());
  const stata::EncodedCells found = stata::visit_stata_units(temporal, [&](auto units) {
    return stata::encode_cells<Coding, range_of_coding<Coding>()>(values, cells.data(), units);
  });
  // A count of zero means that nothing was left aside, so this further pass over the doubles is
  // made only when some value did not fit.
  if (Coding::LEGACY && found.misfits != 0) refuse_any_extended_missing(column);
  arrow::Array array{cache::storage_arrow_type(Coding::KIND), values.size(),
                     arrow::Buffer::adopt(std::move(cells))};
  return {{std::move(array)}, Coding::LEGACY, found.misfits};
}

}  // namespace

StataCells encode_compact_cells(const columns::CompactNumeric& column) {
  const arrow::TypeId type = cache::storage_arrow_type(column.kind);
  // Decided over all runs before the first is converted, since a tail cell in the last run also
  // settles how the first must be stored.
  StataCells result{{}, column.legacy() && has_tail_cells(column)};
  const bool recode = column.legacy() && !result.legacy;
  columns::for_each_coded_run(
      column, 0, column.size(), [&]<class Coding>(Coding, auto cells, std::size_t) {
        result.chunks.push_back(recode ? in_modern_coding<Coding>(cells) : view_array(type, cells));
      });
  // A column without runs would give no chunk, but callers are promised at least one, so an array
  // of length zero carries the type.
  if (result.chunks.empty()) result.chunks.push_back({type});
  return result;
}

StataCells encode_stata_doubles(const ArrowColumnDescriptor& column,
                                stata::NumericKind storage) try {
  const stata::TemporalKind temporal = stata::temporal_kind_of_format(column.format);
  // The tail is defined on stored units, so each double is converted before the test. In byte
  // storage, a column of 5 and 100 takes the modern coding, while 5 and 101 takes the legacy one,
  // because 101 is the modern code for `.`.
  const bool legacy = std::ranges::any_of(column.values<double>(), [&](double x) {
    return stata::is_legacy_tail_value(storage, stata::to_stata_units(x, temporal));
  });
  return visit_coding(
      storage, legacy ? stata::LAST_LEGACY_RELEASE : stata::LATEST_RELEASE,
      [&]<class Coding>(Coding) { return encode_in_coding<Coding>(column, temporal); });
} catch (const std::bad_alloc&) {
  // The parameters are still in scope in the handler of a function try block, so the size can be
  // worked out again: 1,000 rows of 4-byte cells report 4,000 bytes.
  throw support::OutOfMemory(column.rows * stata::storage_cell_width(storage), "a profiled column");
}

}  // namespace quarvel::bridge
