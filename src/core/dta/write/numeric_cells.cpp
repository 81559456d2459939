/*
 * Turns a range of a numeric column's rows into the cells of its storage type and counts the
 * values that did not fit. encode_numbers picks the path by source: plain doubles, integers and
 * fetched regions are converted directly, while a compact column is either copied cell by cell or
 * decoded to doubles in short runs and converted. Both compact paths advance one CellCursor from
 * run to run, so the runs must come in row order. promote_storage_to_fit makes a separate pass
 * over a legacy compact column to find a storage type for its values.
 */
#include "core/dta/write/numeric_cells.h"

#include <cmath>
#include <limits>
#include <span>
#include <type_traits>

#include "core/stata/cell_encoding.h"
#include "core/stata/coding.h"
#include "core/stata/ranges.h"
#include "core/support/bytes.h"

namespace quarvel::dta {
namespace {

// The transform that undoes R's view of a date or a datetime.
constexpr NumericTransform inverse_of(stata::TemporalKind temporal) {
  // Undoing a date only shifts the epoch; undoing a datetime also turns seconds into milliseconds.
  // Other kinds get the identity, offset 0 and scale 1.
  switch (temporal) {
    case stata::TemporalKind::Date: return {stata::EPOCH_SHIFT_DAYS, 1};
    case stata::TemporalKind::Datetime:
      return {stata::EPOCH_SHIFT_SECONDS, stata::MILLISECONDS_PER_SECOND};
    default: return {};
  }
}

// Calls visitor(function), with the transform as a function of one number. Adding a zero offset
// would turn -0 into +0, which double and float cells can tell apart.
template <class Visitor>
auto visit_transform(NumericTransform transform, Visitor visitor) {
  // The comparison is exact, so only the very transform that inverse_of builds goes through
  // to_stata_units.
  if (transform == inverse_of(stata::TemporalKind::Datetime)) {
    return visitor(
        [](double x) { return stata::to_stata_units(x, stata::TemporalKind::Datetime); });
  }
  if (transform.offset == 0) {
    return visitor([scale = transform.scale](double x) { return x * scale; });
  }
  return visitor([transform](double x) { return (x + transform.offset) * transform.scale; });
}

template <class Coding, class Number, class Transform>
std::size_t fit_numbers(std::span<const Number> numbers, Transform transform, CellCursor& cursor) {
  // Taking the cells moves the caller's cursor past them, so the next call continues where this
  // one ends.
  const auto cells = cursor.take<typename Coding::Cell>(numbers.size());
  return stata::encode_cells<Coding>(numbers, cells, transform).misfits;
}

template <class Number>
std::size_t convert_numbers(const WriteVariable& variable, std::span<const Number> numbers,
                            CellCursor& cells) {
  // The coding and the transform are both chosen once, outside the loop over the numbers, so each
  // pair gets an encoder of its own.
  return visit_coding(variable.storage.numeric_kind(), stata::LATEST_RELEASE,
                      [&]<class Coding>(Coding) {
                        return visit_transform(variable.transform, [&](auto transform) {
                          return fit_numbers<Coding>(numbers, transform, cells);
                        });
                      });
}

// Calls body(std::span<const double>) on the rows as R sees them, a few at a time.
template <class Body>
void for_each_decoded_run(const columns::CompactNumeric& column, RowRange rows, Body body) {
  constexpr std::size_t RUN_ROWS = 256;
  double decoded[RUN_ROWS];
  for (std::size_t row = rows.begin; row < rows.end; row += RUN_ROWS) {
    // The last run may be short: 600 rows come as 256, 256 and 88.
    const std::size_t count = std::min(RUN_ROWS, rows.end - row);
    columns::decode_region_to_doubles(column, row, count, decoded);
    body(std::span<const double>(decoded, count));
  }
}

template <class Coding>
bool is_valid_cell(typename Coding::Cell cell) {
  using Cell = typename Coding::Cell;
  constexpr stata::StataStorageRange RANGE = stata::storage_range(Coding::KIND);
  if constexpr (std::is_integral_v<Cell>) {
    // The missing codes lie above the largest number, so only the lower bound needs a test. In a
    // byte, -127 to 100 are numbers and 101 to 127 are missing codes, which leaves -128 as the one
    // invalid cell.
    return cell >= static_cast<Cell>(RANGE.min);
  } else {
    // A NaN fails the comparison and an infinity exceeds the maximum, so either is valid only if
    // the coding counts it as missing.
    return std::abs(cell) <= static_cast<Cell>(RANGE.max) || Coding::is_missing(cell);
  }
}

template <class Coding>
std::size_t copy_cells(std::span<const typename Coding::Cell> from, CellCursor& cursor) {
  CellCursor cells = cursor;
  std::size_t replaced = 0;
  for (const auto cell : from) {
    const bool valid = is_valid_cell<Coding>(cell);
    support::store(cells.next(), valid ? cell : Coding::missing_cell(stata::SYSTEM_MISSING));
    replaced += !valid;
  }
  // Hands the position back; without this the next run would overwrite the same cells.
  cursor = cells;
  return replaced;
}

bool is_raw_copy(const WriteVariable& variable, const columns::CompactNumeric& column) {
  // Cells can be copied as they are only if the storage kinds are equal and the transform exactly
  // undoes the column's temporal view. A date column with any other offset must be decoded and
  // converted.
  return !column.legacy() && variable.storage == stata::DtaStorageType::of(column.kind) &&
         variable.transform == inverse_of(column.temporal);
}

std::size_t encode_compact(const WriteVariable& variable, const columns::CompactNumeric& column,
                           RowRange rows, CellCursor cells) {
  std::size_t replaced = 0;
  if (is_raw_copy(variable, column)) {
    stata::visit_compact_coding(column.kind, [&]<class Coding>(Coding) {
      // The column may come in several runs; the cursor and the count are captured by reference
      // and carry over between them.
      columns::for_each_run<typename Coding::Cell>(
          column, rows.begin, rows.end,
          [&](auto run, std::size_t) { replaced += copy_cells<Coding>(run, cells); });
    });
  } else {
    for_each_decoded_run(column, rows,
                         [&](auto run) { replaced += convert_numbers(variable, run, cells); });
  }
  return replaced;
}

}  // namespace

std::size_t encode_numbers(const ColumnWindow& column, RowRange rows, CellCursor cells) {
  const WriteVariable& variable = column.variable();
  // The pointer's type decides whether the numbers are read as doubles or as integers.
  const auto convert = [&](const auto* first) {
    return convert_numbers(variable, std::span(first, rows.size()), cells);
  };
  if (const auto* compact = std::get_if<const columns::CompactNumeric*>(&variable.source)) {
    return encode_compact(variable, **compact, rows, cells);
  }
  if (const auto* doubles = std::get_if<const double*>(&variable.source)) {
    return convert(*doubles + rows.begin);
  }
  if (const auto* integers = std::get_if<const int*>(&variable.source)) {
    return convert(*integers + rows.begin);
  }
  // What remains is a fetched column. The caller must already have moved the window so that all of
  // the rows are in view, because numbers_from does not fetch.
  return convert(column.numbers_from(rows.begin));
}

stata::DtaStorageType promote_storage_to_fit(const WriteVariable& variable) {
  const auto* compact = std::get_if<const columns::CompactNumeric*>(&variable.source);
  // Only a legacy compact column can change its storage here; the others keep what they declare.
  if (compact == nullptr || !(*compact)->legacy()) return variable.storage;
  stata::NumericKind kind = variable.storage.numeric_kind();
  visit_transform(variable.transform, [&](auto transform) {
    for_each_decoded_run(**compact, {0, (*compact)->size()}, [&](auto run) {
      for (const double x : run) {
        const double value = transform(x);
        // The value is tested after the transform, as that is what gets written, and a NaN never
        // widens the storage. A byte column that meets 150 changes kind there, and later values
        // are tested against the new kind. If no kind is found for a value, Double is taken.
        if (!std::isnan(x) && !stata::is_representable_as(kind, value))
          kind = stata::storage_that_holds(value).value_or(stata::NumericKind::Double);
      }
    });
  });
  return stata::DtaStorageType::of(kind);
}

}  // namespace quarvel::dta
