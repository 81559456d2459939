// From R's numbers to the cells of a storage, a block at a time. One test of each number sends all
// that is not a value in range aside, so that the loop over a block vectorises; only a block that
// set some aside is looked at again, for its missing values.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "core/stata/coding.h"
#include "core/stata/missing.h"
#include "core/stata/ranges.h"
#include "core/stata/temporal.h"
#include "core/support/bytes.h"

namespace quarvel::stata {

struct EncodedCells {
  std::size_t missing = 0;  // missing values, written as their cells
  // Numbers out of range, and NaN that the coding has no cell for: each is written as `.`.
  std::size_t misfits = 0;
};

// Units for numbers that are in the storage's units already.
struct SameUnits {
  constexpr double operator()(double x) const { return x; }
};

// Calls visitor(units), with units() taking an R number to the storage's units for that kind.
template <class Visitor>
decltype(auto) visit_stata_units(TemporalKind temporal, Visitor&& visitor) {
  switch (temporal) {
    case TemporalKind::Date: return visitor([](double x) { return x + EPOCH_SHIFT_DAYS; });
    case TemporalKind::Datetime:
      return visitor([](double x) { return to_stata_units(x, TemporalKind::Datetime); });
    default: return visitor(SameUnits{});
  }
}

namespace detail {

// Numbers are encoded in blocks of this many, each looked at again only if it set some aside.
inline constexpr std::size_t BLOCK_CELLS = 256;

// Whether x is a value of the range: false for NaN. Every test is made whatever the others find,
// and none waits on a conversion, since a comparison that may trap could not be made conditional
// and would keep the loop from being vectorised.
template <StataStorageRange RANGE>
constexpr bool holds_value(double x) {
  const bool in_range = (x >= RANGE.min) & (x <= RANGE.max);
  if constexpr (!RANGE.whole_only) return in_range;
  // Adding this rounds away the fraction of any number that a range holds.
  constexpr double ROUNDING = 0x1.8p52;
  return in_range & ((x + ROUNDING) - ROUNDING == x);
}

// The cell of x if it holds, and otherwise that of 0, so that no conversion is undefined. Made
// whether or not it is wanted, as a conversion that may trap could not be made conditional either.
template <class Cell>
Cell cell_or_zero(double x, bool holds) {
  if constexpr (std::is_same_v<Cell, double>) return x;  // which needs no conversion
  const double value = holds ? x : 0;
  // Through int32, which a vector unit converts to from double; every range fits it.
  if constexpr (std::is_integral_v<Cell>) {
    return static_cast<Cell>(static_cast<std::int32_t>(value));
  } else {
    return static_cast<Cell>(value);
  }
}

// Compared as bits, which for a floating cell takes fewer instructions than as a number.
template <class Cell>
bool is_cell(Cell cell, Cell wanted) {
  using Bits = std::conditional_t<sizeof(Cell) == 8, std::uint64_t,
                                  std::conditional_t<sizeof(Cell) == 4, std::uint32_t, Cell>>;
  if constexpr (std::is_floating_point_v<Cell>) {
    return std::bit_cast<Bits>(cell) == std::bit_cast<Bits>(wanted);
  } else {
    return cell == wanted;
  }
}

}  // namespace detail

// Cells `stride` bytes apart, as one variable's are in the rows of a file.
template <class Cell>
struct StridedCells {
  std::byte* first;
  std::size_t stride;

  // Through a type of alignment 1, which a loop that vectorises can store lane by lane; through
  // memcpy, a floating cell would be stored as an integer, and such a loop would not vectorise.
  void put(std::size_t i, Cell cell) const { *at(i) = cell; }
  Cell get(std::size_t i) const { return *at(i); }
  StridedCells from(std::size_t i) const { return {first + i * stride, stride}; }

 private:
  support::Unaligned<Cell>* at(std::size_t i) const {
    return reinterpret_cast<support::Unaligned<Cell>*>(first + i * stride);
  }
};

namespace detail {

// Cells one after another.
template <class Cell>
struct ContiguousCells {
  Cell* first;

  void put(std::size_t i, Cell cell) const { first[i] = cell; }
  Cell get(std::size_t i) const { return first[i]; }
  ContiguousCells from(std::size_t i) const { return {first + i}; }
};

// Whether a number is one of R's values: NaN fails every test of a range, but R's NA for an
// integer is a number unless looked for.
constexpr bool is_r_value(double) { return true; }
constexpr bool is_r_value(int x) { return x != R_NA_INTEGER; }

// What a loop notes that it set aside in, as a select that vectorises with it: one of the cells'
// own type where they are integers, and otherwise one of the numbers' width.
template <class Cell, class Number>
using AsideFlag = std::conditional_t<std::is_integral_v<Cell>, Cell,
                                     std::conditional_t<std::is_integral_v<Number>, int, double>>;

// Writes units(number) to cells[i] where the range holds it, and `.` where it does not, in a loop
// that vectorises. Whether it set aside any number but R's NA for an integer, whose cell is `.`
// already.
template <class Coding, StataStorageRange RANGE, class Number, std::size_t EXTENT, class Units,
          class Cells>
bool encode_values(std::span<Number, EXTENT> numbers, Cells cells, Units units) {
  using Cell = typename Coding::Cell;
  constexpr Cell SYSTEM = Coding::missing_cell(SYSTEM_MISSING);
  AsideFlag<Cell, Number> aside = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const bool is_value = is_r_value(numbers[i]);
    const double value = units(static_cast<double>(numbers[i]));
    const bool holds = holds_value<RANGE>(value) & is_value;
    const Cell cell = cell_or_zero<Cell>(value, holds);
    cells.put(i, holds ? cell : SYSTEM);
    aside = (holds | !is_value) ? aside : 1;
  }
  return aside != 0;
}

// The cell of a number that was set aside: the missing value that it is, or `.`, as counted in
// `found`. A legacy coding has no cell for `.a` to `.z`.
template <class Coding>
typename Coding::Cell set_aside_cell(double number, EncodedCells& found) {
  constexpr auto SYSTEM = Coding::missing_cell(SYSTEM_MISSING);
  if (std::bit_cast<std::uint64_t>(number) == R_NA_BITS) {  // by far the most common
    ++found.missing;
    return SYSTEM;
  }
  const MissingCode code = missing_code_of(number);
  const bool has_cell = code == CODE_SYSTEM_MISSING || (!Coding::LEGACY && is_tag_letter(code));
  found.missing += has_cell;
  found.misfits += !has_cell;
  return has_cell ? Coding::missing_cell(to_cell_missing_code(code)) : SYSTEM;
}

// How many are R's NA, in a loop that vectorises.
template <class Number, std::size_t EXTENT>
std::size_t count_integer_na(std::span<Number, EXTENT> numbers) {
  int count = 0;  // of the numbers' width, as a count of another would not vectorise
  for (const int x : numbers) count += x == R_NA_INTEGER;
  return static_cast<std::size_t>(count);
}

// Gives each cell that was set aside its own, but for R's NA for an integer, which is counted
// already and whose cell is `.`.
template <class Coding, class Number, std::size_t EXTENT, class Cells>
void mend_set_aside(std::span<Number, EXTENT> numbers, Cells cells, EncodedCells& found) {
  constexpr auto SYSTEM = Coding::missing_cell(SYSTEM_MISSING);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!is_cell(cells.get(i), SYSTEM) || !is_r_value(numbers[i])) continue;
    if constexpr (std::is_integral_v<Number>) {
      ++found.misfits;  // which the range does not hold
    } else {
      cells.put(i, set_aside_cell<Coding>(numbers[i], found));
    }
  }
}

// The compiler takes a conversion to float to be one that may trap, and makes a loop with one
// branch, so that it does not vectorise; such a loop over doubles mends each that it sets aside
// as it meets it, which costs less than a second pass. Integers it sets aside only as NA.
template <class Cell, class Number>
constexpr bool MENDS_IN_LOOP =
    std::is_same_v<Cell, float>&& std::is_same_v<std::remove_const_t<Number>, double>;

template <class Coding, StataStorageRange RANGE, class Number, std::size_t EXTENT, class Units,
          class Cells>
void encode_and_mend(std::span<Number, EXTENT> numbers, Cells cells, Units units,
                     EncodedCells& found) {
  using Cell = typename Coding::Cell;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double value = units(numbers[i]);
    const bool holds = holds_value<RANGE>(value);
    cells.put(i,
              holds ? cell_or_zero<Cell>(value, true) : set_aside_cell<Coding>(numbers[i], found));
  }
}

// Encodes a block at a time, and looks again only at a block that set some numbers aside.
template <class Coding, StataStorageRange RANGE, class Number, std::size_t EXTENT, class Units,
          class Cells>
EncodedCells encode_blocks(std::span<Number, EXTENT> numbers, Cells cells, Units units) {
  EncodedCells found;
  for (std::size_t first = 0; first < numbers.size(); first += BLOCK_CELLS) {
    const auto part = numbers.subspan(first, std::min(BLOCK_CELLS, numbers.size() - first));
    const Cells to = cells.from(first);
    if constexpr (std::is_integral_v<Number>) found.missing += count_integer_na(part);
    if constexpr (MENDS_IN_LOOP<typename Coding::Cell, Number>) {
      encode_and_mend<Coding, RANGE>(part, to, units, found);
    } else if (encode_values<Coding, RANGE>(part, to, units)) {
      mend_set_aside<Coding>(part, to, found);
    }
  }
  return found;
}

}  // namespace detail

// Writes the cell of numbers[i] to cells[i]: units(number) if the range holds it, and otherwise the
// missing value that the number is, or `.`. A legacy coding has no cell for `.a` to `.z`.
// `RANGE` is the storage's unless a caller knows of more values that its coding spells.
template <class Coding, StataStorageRange RANGE = storage_range(Coding::KIND), class Number,
          std::size_t EXTENT, class Units>
EncodedCells encode_cells(std::span<Number, EXTENT> numbers, typename Coding::Cell* cells,
                          Units units) {
  using Cells = detail::ContiguousCells<typename Coding::Cell>;
  return detail::encode_blocks<Coding, RANGE>(numbers, Cells{cells}, units);
}

// The same into cells that lie apart, each written once but for those set aside.
template <class Coding, StataStorageRange RANGE = storage_range(Coding::KIND), class Number,
          std::size_t EXTENT, class Units>
EncodedCells encode_cells(std::span<Number, EXTENT> numbers,
                          StridedCells<typename Coding::Cell> cells, Units units) {
  return detail::encode_blocks<Coding, RANGE>(numbers, cells, units);
}

// The cell of one number, or nothing if the coding has none for it.
template <class Coding, class Units>
std::optional<typename Coding::Cell> encode_cell(double x, Units units) {
  typename Coding::Cell cell;
  if (encode_cells<Coding>(std::span(&x, 1), &cell, units).misfits != 0) return std::nullopt;
  return cell;
}

}  // namespace quarvel::stata
