// A numeric column kept in Stata's cells. Nothing here calls R, so workers may use all of it.
// Rows are 0-based and must lie inside the column.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "core/columns/owned_storage.h"
#include "core/stata/coding.h"
#include "core/support/bytes.h"

namespace quarvel::columns {

// How cells spell numbers.
struct CompactFormat {
  stata::NumericKind kind = stata::NumericKind::Byte;  // Double only in a gather plan
  stata::TemporalKind temporal = stata::TemporalKind::None;
  int release = stata::LATEST_RELEASE;  // decides the missing-value coding, and nothing else

  std::size_t width() const { return stata::storage_cell_width(kind); }
  bool legacy() const { return stata::has_legacy_missing(release); }
};

inline constexpr std::int64_t UNKNOWN_MISSING_COUNT = -1;

// A view, which owns nothing: copy it freely, also onto a stack that R may jump over.
struct CompactNumeric : CompactFormat {
  std::byte* cells = nullptr;  // null when an owner holds them
  std::int64_t length = 0;
  std::int64_t missing = 0;  // the cells that R reads as NA: missing values and NaN floats
  const OwnedNumericStorage* owner = nullptr;

  std::size_t size() const { return static_cast<std::size_t>(length); }
  std::size_t byte_size() const { return size() * width(); }
};

static_assert(std::is_trivially_copyable_v<CompactNumeric>);

// A view that keeps its owner alive, if it has one. Not for a stack that R may jump over.
class CompactRecord : public CompactNumeric {
 public:
  CompactRecord() = default;
  explicit CompactRecord(const CompactNumeric& view)
      : CompactNumeric(view), retained_(owner == nullptr ? nullptr : owner->shared_from_this()) {}

 private:
  std::shared_ptr<const OwnedNumericStorage> retained_;
};

// A column over chunks, in row order. See OwnedNumericStorage for `accounted_bytes`.
CompactRecord new_owned_numeric_column(std::vector<OwnedNumericChunk> chunks,
                                       std::size_t accounted_bytes, const CompactFormat& format,
                                       std::int64_t missing);

// A column that borrows the contiguous cells of `source`, in chunks of `chunk_rows`, at least 1.
CompactRecord freeze_owned_numeric(const CompactNumeric& source, std::size_t chunk_rows);

// Calls visitor(Coding{}) with the coding of the cells.
template <class Visitor>
decltype(auto) visit_coding(const CompactFormat& format, Visitor&& visitor) {
  return stata::visit_compact_coding(format.kind, format.release, visitor);
}

// The coding of cells among which none is missing.
template <class CellType>
struct CompleteCoding {
  using Cell = CellType;
  static constexpr bool is_missing(Cell) { return false; }
  static constexpr stata::CellMissingCode missing_code(Cell) { return stata::NOT_MISSING; }
};

// Like visit_coding(), but takes the column's word for it that no cell is missing.
template <class Visitor>
decltype(auto) visit_reading_coding(const CompactNumeric& column, Visitor&& visitor) {
  if (column.missing != 0) return visit_coding(column, visitor);
  return stata::visit_compact_coding(column.kind, [&]<class Coding>(Coding) {
    return visitor(CompleteCoding<typename Coding::Cell>{});
  });
}

// The cells that lie together from row `start`: at least one and at most `wanted`, which is not 0.
template <class Cell>
std::span<const Cell> compact_region(const CompactNumeric& column, std::size_t start,
                                     std::size_t wanted) {
  if (column.owner == nullptr) {
    return {reinterpret_cast<const Cell*>(column.cells) + start,
            std::min(wanted, column.size() - start)};
  }
  const support::Bytes run = column.owner->run_from(start);
  return {reinterpret_cast<const Cell*>(run.data()), std::min(wanted, run.size() / sizeof(Cell))};
}

template <class Cell>
Cell cell_at(const CompactNumeric& column, std::size_t row) {
  return compact_region<Cell>(column, row, 1).front();
}

// Calls body(std::span<const Cell> cells, first_row) for each contiguous run of [begin, end).
template <class Cell, class Body>
void for_each_run(const CompactNumeric& column, std::size_t begin, std::size_t end, Body&& body) {
  while (begin < end) {
    const std::span<const Cell> cells = compact_region<Cell>(column, begin, end - begin);
    body(cells, begin);
    begin += cells.size();
  }
}

// The same for any column, with a generic body(Coding, cells, first_row).
template <class Body>
void for_each_coded_run(const CompactNumeric& column, std::size_t begin, std::size_t end,
                        Body&& body) {
  visit_coding(column, [&]<class Coding>(Coding coding) {
    for_each_run<typename Coding::Cell>(
        column, begin, end, [&](auto cells, std::size_t row) { body(coding, cells, row); });
  });
}

// One cell at a time. A loop over many is faster inside visit_coding().

inline stata::CellMissingCode cell_missing_code(const CompactNumeric& column, std::size_t row) {
  return visit_coding(column, [&]<class Coding>(Coding) {
    return Coding::missing_code(cell_at<typename Coding::Cell>(column, row));
  });
}

// A missing value or a NaN float. An infinite float is a value.
inline bool cell_is_missing(const CompactNumeric& column, std::size_t row) {
  return visit_coding(column, [&]<class Coding>(Coding) {
    return stata::reads_as_na<Coding>(cell_at<typename Coding::Cell>(column, row));
  });
}

// The cell as R sees it.
inline double decode_cell(const CompactNumeric& column, std::size_t row) {
  return visit_coding(column, [&]<class Coding>(Coding) {
    return decode_cell<Coding>(cell_at<typename Coding::Cell>(column, row), column.temporal);
  });
}

// Chooses between the two readings with a mask: missing cells come in no order that a branch
// predictor could learn.
template <class Coding>
void decode_run(std::span<const typename Coding::Cell> cells, stata::TemporalKind temporal,
                double* out) {
  for (const auto cell : cells) {
    const auto number = std::bit_cast<std::uint64_t>(stata::stata_to_r_time(cell, temporal));
    const std::uint64_t mask = Coding::is_missing(cell) ? ~std::uint64_t{0} : 0;
    const std::uint64_t na = stata::tagged_na_bits(Coding::missing_code(cell));
    *out++ = std::bit_cast<double>((number & ~mask) | (na & mask));
  }
}

template <class Coding>
std::size_t count_missing(std::span<const typename Coding::Cell> cells) {
  // A counter as narrow as the cells keeps every lane of the vectorised loop busy.
  using Cell = typename Coding::Cell;
  using Counter = std::make_unsigned_t<std::conditional_t<std::is_integral_v<Cell>, Cell, int>>;
  constexpr std::size_t STRETCH = sizeof(Cell) == 1 ? 240 : 32'768;
  std::size_t missing = 0;
  for (std::size_t begin = 0; begin < cells.size(); begin += STRETCH) {
    Counter counter = 0;
    for (const Cell cell : cells.subspan(begin, std::min(STRETCH, cells.size() - begin))) {
      counter += stata::reads_as_na<Coding>(cell);
    }
    missing += counter;
  }
  return missing;
}

// These work on rows [start, start + count).

// Looks at the cells, whatever the column's own count says.
std::int64_t count_missing_cells(const CompactNumeric& column, std::size_t start,
                                 std::size_t count);
void copy_compact_cells(const CompactNumeric& column, std::size_t start, std::size_t count,
                        void* destination);
void decode_region_to_doubles(const CompactNumeric& column, std::size_t start, std::size_t count,
                              double* destination);

}  // namespace quarvel::columns
