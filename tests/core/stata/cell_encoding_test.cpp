#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/stata/cell_encoding.h"
#include "core/support/bytes.h"

namespace quarvel::stata {
namespace {

constexpr double NA = tagged_na_from_code(SYSTEM_MISSING);
constexpr double INF = std::numeric_limits<double>::infinity();
const double NOT_A_MISSING_VALUE = std::nan("");

template <class Coding>
struct Case {
  double x;
  typename Coding::Cell cell;  // `.` for a misfit
  bool missing = false;
  bool misfit = false;
};

template <class Cell>
auto bits_of(Cell cell) {
  return std::bit_cast<std::conditional_t<sizeof(Cell) == 8, std::uint64_t, std::uint32_t>>(
      static_cast<std::conditional_t<std::is_integral_v<Cell>, std::int32_t, Cell>>(cell));
}

// The numbers into cells that lie apart, as in a file's rows, against the same into cells one after
// another: each cell where it belongs, the same counts, and the bytes between cells untouched.
template <class Coding, StataStorageRange RANGE = storage_range(Coding::KIND), class Number,
          class Units = SameUnits>
void expect_strided_as_contiguous(std::span<const Number> numbers, Units units = {}) {
  using Cell = typename Coding::Cell;
  constexpr std::size_t STRIDE = sizeof(Cell) + 3;
  constexpr std::byte GUARD{0xA5};
  std::vector<Cell> expected(numbers.size());
  const EncodedCells contiguous = encode_cells<Coding, RANGE>(numbers, expected.data(), units);
  std::vector<std::byte> rows(numbers.size() * STRIDE, GUARD);
  const EncodedCells strided =
      encode_cells<Coding, RANGE>(numbers, StridedCells<Cell>{rows.data(), STRIDE}, units);
  EXPECT_EQ(strided.missing, contiguous.missing);
  EXPECT_EQ(strided.misfits, contiguous.misfits);
  for (std::size_t row = 0; row < numbers.size(); ++row) {
    const std::byte* cell = &rows[row * STRIDE];
    EXPECT_EQ(bits_of(support::load<Cell>(cell)), bits_of(expected[row])) << row;
    for (std::size_t gap = sizeof(Cell); gap < STRIDE; ++gap) ASSERT_EQ(cell[gap], GUARD) << row;
  }
}

// Numbers of 1 with the cases strewn among them, so that blocks meet them at their first and last
// places and between, some blocks none. Cases after the first six go on from a first place and back
// from a last one, so that none lands on another or past the end.
template <class Number>
std::vector<Number> strewn(std::span<const Number> cases) {
  std::vector<Number> numbers(1300, 1);
  struct Place {
    std::size_t at;
    bool is_last;
  };
  constexpr Place PLACES[] = {{0, false},   {255, true}, {256, false},
                              {300, false}, {511, true}, {1299, true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Place place = PLACES[i % std::size(PLACES)];
    const std::size_t step = i / std::size(PLACES);
    numbers.at(place.is_last ? place.at - step : place.at + step) = cases[i];
  }
  return numbers;
}

// Each case alone, and all of them at the end of a block of plain values, so that the block's
// first pass meets them among numbers that it keeps; and the cases strewn, into cells apart.
template <class Coding, StataStorageRange RANGE = storage_range(Coding::KIND),
          class Units = SameUnits>
void expect_cells(std::initializer_list<Case<Coding>> cases, Units units = {}) {
  using Cell = typename Coding::Cell;
  std::vector<double> block(1000, 1);
  EncodedCells expected{};
  for (const Case<Coding>& one : cases) {
    Cell cell{};
    const EncodedCells found = encode_cells<Coding, RANGE>(std::span(&one.x, 1), &cell, units);
    EXPECT_EQ(bits_of(cell), bits_of(one.cell)) << one.x;
    EXPECT_EQ(found.missing, one.missing ? 1U : 0U) << one.x;
    EXPECT_EQ(found.misfits, one.misfit ? 1U : 0U) << one.x;
    block.push_back(one.x);
    expected.missing += one.missing;
    expected.misfits += one.misfit;
  }
  std::vector<Cell> cells(block.size());
  const EncodedCells found = encode_cells<Coding, RANGE>(std::span(block), cells.data(), units);
  EXPECT_EQ(found.missing, expected.missing);
  EXPECT_EQ(found.misfits, expected.misfits);
  std::size_t row = 1000;
  for (const Case<Coding>& one : cases)
    EXPECT_EQ(bits_of(cells[row++]), bits_of(one.cell)) << one.x;
  EXPECT_EQ(bits_of(cells[999]), bits_of(*encode_cell<Coding>(1, units)));
  std::vector<double> numbers;
  for (const Case<Coding>& one : cases) numbers.push_back(one.x);
  expect_strided_as_contiguous<Coding, RANGE>(std::span<const double>(strewn<double>(numbers)),
                                              units);
}

TEST(CellEncoding, KeepsWhatTheRangeHoldsAndSpellsMissingValuesInTheCoding) {
  const double tagged_a = tagged_na_from_code(1);
  const double tagged_z = tagged_na_from_code(LAST_MISSING);
  expect_cells<ByteCoding<>>({{100, 100},
                              {-127, -127},
                              {-0.0, 0},
                              {101, 101, false, true},
                              {-128, 101, false, true},
                              {1.5, 101, false, true},
                              {-0.5, 101, false, true},
                              {NA, 101, true},
                              {tagged_a, 102, true},
                              {tagged_z, 127, true},
                              {NOT_A_MISSING_VALUE, 101, false, true},
                              {INF, 101, false, true},
                              {-INF, 101, false, true}});
  // A legacy release has `.` alone, as its largest cell.
  expect_cells<ByteCoding<true>>(
      {{100, 100}, {101, 127, false, true}, {NA, 127, true}, {tagged_a, 127, false, true}});
  expect_cells<LongCoding<>>({{2'147'483'620, 2'147'483'620},
                              {-2'147'483'647, -2'147'483'647},
                              {2'147'483'621, 2'147'483'621, false, true},
                              {-2'147'483'648.0, 2'147'483'621, false, true},
                              {1e300, 2'147'483'621, false, true}});
  const float system_float = FloatCoding<>::missing_cell(SYSTEM_MISSING);
  expect_cells<FloatCoding<>>({{0.1, static_cast<float>(0.1)},
                               {-0.0, -0.0F},
                               {1.7014117331926443e38, static_cast<float>(1.7014117331926443e38)},
                               {1e39, system_float, false, true},
                               {tagged_a, FloatCoding<>::missing_cell(1), true},
                               {INF, system_float, false, true}});
  const double system_double = DoubleCoding<>::missing_cell(SYSTEM_MISSING);
  expect_cells<DoubleCoding<>>({{8e307, 8e307},
                                {-0.0, -0.0},
                                {9e307, system_double, false, true},
                                {NA, system_double, true},
                                {NOT_A_MISSING_VALUE, system_double, false, true}});
}

TEST(CellEncoding, TakesNumbersToTheStorageUnitsFirst) {
  visit_stata_units(TemporalKind::Date, [](auto units) {
    expect_cells<IntCoding<>>(
        {{0, 3653}, {29087, 32740}, {29088, 32741, false, true}, {NA, 32741, true}}, units);
  });
  visit_stata_units(TemporalKind::Datetime, [](auto units) {
    expect_cells<DoubleCoding<>>(
        {{0.001, 315'619'200'001}, {NA, DoubleCoding<>::missing_cell(0), true}}, units);
  });
}

TEST(CellEncoding, HoldsWhatACallerSaysTheCodingSpells) {
  constexpr StataStorageRange TAILS{-2'147'483'647, 2'147'483'646, true};
  expect_cells<LongCoding<true>, TAILS>({{2'147'483'646, 2'147'483'646},
                                         {2'147'483'647, 2'147'483'647, false, true},
                                         {NA, 2'147'483'647, true}});
}

// R's NA for an integer is missing however the units move numbers, and an integer that the range
// does not hold is a misfit, in every block.
TEST(CellEncoding, SetsIntegersAsideInEveryBlock) {
  constexpr int NA_INTEGER = std::numeric_limits<int>::min();
  const std::vector<int> numbers = strewn<int>(std::vector{NA_INTEGER, 101, NA_INTEGER, -128, 7});
  std::vector<std::int8_t> cells(numbers.size());
  const EncodedCells found =
      encode_cells<ByteCoding<>>(std::span(numbers), cells.data(), SameUnits{});
  EXPECT_EQ(found.missing, 2U);
  EXPECT_EQ(found.misfits, 2U);
  for (const std::size_t row : {0, 255, 256, 300}) EXPECT_EQ(cells[row], 101) << row;  // `.`
  EXPECT_EQ(cells[511], 7);
  EXPECT_EQ(cells[512], 1);
  expect_strided_as_contiguous<ByteCoding<>>(std::span(numbers));
  visit_stata_units(TemporalKind::Date, [&](auto units) {
    std::int32_t cell;
    const EncodedCells date = encode_cells<LongCoding<>>(std::span(&NA_INTEGER, 1), &cell, units);
    EXPECT_EQ(cell, LongCoding<>::missing_cell(SYSTEM_MISSING));
    EXPECT_EQ(date.missing, 1U);
    expect_strided_as_contiguous<LongCoding<>>(std::span(numbers), units);
  });
}

TEST(CellEncoding, ReadsRIntegersAsRWould) {
  const int numbers[] = {5, std::numeric_limits<int>::min(), 200};
  std::int16_t cells[3];
  const EncodedCells found = encode_cells<IntCoding<>>(std::span(numbers), cells, SameUnits{});
  EXPECT_EQ(cells[0], 5);
  EXPECT_EQ(cells[1], IntCoding<>::missing_cell(SYSTEM_MISSING));
  EXPECT_EQ(cells[2], 200);
  EXPECT_EQ(found.missing, 1U);
  EXPECT_EQ(found.misfits, 0U);
}

}  // namespace
}  // namespace quarvel::stata
