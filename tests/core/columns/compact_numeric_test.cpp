/*
 * Checks numeric columns kept in their narrow stored cells: finding rows across chunks, the
 * lifetime of shared buffers, gathering rows from two columns, and arithmetic with a constant. One
 * helper wraps a local vector in a view that owns nothing, the other builds an owned column whose
 * cells equal their row numbers, so a wrong row shows up as a wrong value. Results are compared
 * with plain loops or double arithmetic, mostly at the edges of a cell's range.
 */
#include "core/columns/compact_numeric.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "core/columns/arithmetic.h"
#include "core/columns/cell_store.h"
#include "core/columns/gather.h"
#include "core/fixtures.h"
#include "core/heap_refused.h"

namespace quarvel::columns {
namespace {

// The view points into the vector, which must outlive it and must not be resized. Missing cells
// are counted last, because the count reads through the finished view.
template <class Cell>
CompactNumeric view_of(std::vector<Cell>& cells, const CompactFormat& format) {
  CompactNumeric view{format, reinterpret_cast<std::byte*>(cells.data()), std::ssize(cells)};
  view.missing = count_missing_cells(view, 0, cells.size());
  return view;
}

// Long cells that hold their own row number.
CompactRecord numbered_column(std::initializer_list<std::size_t> chunk_rows) {
  std::vector<OwnedNumericChunk> chunks;
  std::int32_t next = 0;
  for (const std::size_t rows : chunk_rows) {
    const auto buffer = std::make_shared<std::vector<std::int32_t>>(rows);
    for (std::int32_t& cell : *buffer) cell = next++;
    chunks.push_back({buffer, std::as_bytes(std::span(*buffer))});
  }
  // After the loop, next is the total number of rows, so the size is four bytes for each: 10 rows
  // give 40. No cell is missing as long as the row numbers stay within the range of a long.
  return new_owned_numeric_column(chunks, next * sizeof next, {stata::NumericKind::Long}, 0);
}

TEST(OwnedNumericStorage, FindsEveryRowAmongUnevenChunks) {
  const CompactRecord column = numbered_column({1, 0, 1, 1, 700, 2, 64, 0, 1, 3});
  ASSERT_EQ(column.length, 773);
  // Ten chunks were given and the two empty ones are dropped. The others start at rows 0, 1, 2, 3,
  // 703, 705, 769 and 770.
  EXPECT_EQ(column.owner->chunk_count(), 8);
  for (std::int32_t row = 0; row < column.length; ++row) {
    ASSERT_EQ(cell_at<std::int32_t>(column, row), row);
  }

  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // The second bound is an end, not a count. The chunk at row 705 has 64 rows, but its run stops
  // at 710 and so has 5. A run never spans two chunks.
  for_each_run<std::int32_t>(
      column, 2, 710, [&](auto cells, std::size_t row) { runs.emplace_back(row, cells.size()); });
  EXPECT_EQ(runs, (decltype(runs){{2, 1}, {3, 700}, {703, 2}, {705, 5}}));
}

// Told by the storages of each that is made and let go.
std::atomic<int> owners{0};

TEST(OwnedNumericStorage, IsAccountedForUntilItsLastRecordGoes) {
  // The hook must be in place before the first column is made, or its release would be counted
  // without its creation. It is taken out again at the end so that later tests do not report here.
  count_owned_storages([](int change) { owners += change; });
  const auto bytes = owned_numeric_live_bytes();
  CompactRecord first = numbered_column({4, 6});
  // Copying through the plain view type must still share ownership. Once the first record is
  // cleared, the second alone keeps the 40 bytes alive, and row 9 is read from the second chunk.
  CompactRecord second(static_cast<const CompactNumeric&>(first));
  first = {};
  EXPECT_EQ(owned_numeric_live_bytes(), bytes + 40);
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(decode_cell(second, 9), 9);
  second = {};
  EXPECT_EQ(owned_numeric_live_bytes(), bytes);
  EXPECT_EQ(owners, 0);
  count_owned_storages(nullptr);
}

TEST(CompactNumeric, CountsMoreMissingCellsThanACellCouldHold) {
  // 101 and 32,767 are missing values for their kinds. The counts, 1,000 and 100,000, exceed the
  // largest byte and int, so a tally kept in the width of a cell would overflow.
  std::vector<std::int8_t> bytes(1000, 101);
  std::vector<std::int16_t> ints(100'000, 32'767);
  EXPECT_EQ(view_of(bytes, {stata::NumericKind::Byte}).missing, 1000);
  EXPECT_EQ(view_of(ints, {stata::NumericKind::Int}).missing, 100'000);
}

TEST(Gather, FillsEveryPlanOnSeveralThreads) {
  constexpr std::int32_t ROWS = 50'000;
  const CompactRecord x = numbered_column({7, 30'000, 19'993});
  const CompactRecord y = numbered_column({ROWS});
  std::vector<std::int32_t> picks;
  std::vector<std::int32_t> expected;
  for (std::int32_t row = ROWS - 1; row >= 0; --row) {
    // Each row adds three picks: a cell of x, no row at all, and a cell of y. One pick in three is
    // therefore missing, which gives the 50,000 missing cells that each plan must report.
    picks.insert(picks.end(), {row, NO_ROW, pick_from_y(row / 2)});
    expected.insert(expected.end(), {row, stata::LongCoding<>::FIRST_MISSING, row / 2});
  }
  std::vector outputs(5, std::vector<std::int32_t>(picks.size()));
  std::vector<CompactGatherPlan> plans;
  for (auto& output : outputs) plans.push_back({x, y, reinterpret_cast<std::byte*>(output.data())});

  gather_compact_columns(plans, picks);
  for (const auto& output : outputs) EXPECT_EQ(output, expected);
  for (const auto& plan : plans) EXPECT_EQ(plan.missing, ROWS);
}

TEST(Gather, ARefusedHeapIsAShortageOfItsSizeAndGathersNothing) {
  const CompactRecord x = numbered_column({10});
  const std::vector<std::int32_t> picks{3, NO_ROW, 1};
  std::vector outputs(5, std::vector<std::int32_t>(picks.size(), -1));
  std::vector<CompactGatherPlan> plans;
  for (auto& output : outputs) plans.push_back({x, x, reinterpret_cast<std::byte*>(output.data())});

  const std::string outcome = testing::error_of([&] {
    // The guard goes as the exception leaves this lambda, so the message can be compared with the
    // heap working again.
    const testing::HeapRefused refused;
    gather_compact_columns(plans, picks);
  });
  EXPECT_EQ(outcome, "could not allocate " +
                         std::to_string(plans.size() * sizeof(std::span<std::byte>)) +
                         " bytes for the gathered columns' cells");
  // The outputs still hold their initial -1, so the gather must allocate what it needs before it
  // writes a cell.
  for (const auto& output : outputs) EXPECT_EQ(output, std::vector<std::int32_t>(3, -1));
}

// Every byte cell with every constant near the range, whole or not, against plain arithmetic.
TEST(ScalarArithmetic, AgreesWithDoubles) {
  for (const int release : {110, 119}) {
    // Halves are exact in a double, so the constants run from -260 to 260 without rounding. That
    // carries results past both ends of a byte, and every second constant makes them fractional.
    for (int halves = -520; halves <= 520; ++halves) {
      for (int cell = -128; cell <= 127; ++cell) {
        std::vector cells{static_cast<std::int8_t>(cell)};
        const auto column =
            view_of(cells, {stata::NumericKind::Byte, stata::TemporalKind::None, release});
        const double c = halves / 2.0;
        // The last flag chooses addition. Without it, the middle flag puts the constant on the
        // left: for a cell of 3 and a constant of 5, the results are 8, -2 and 2.
        const std::pair<ScalarOperation, double> cases[] = {{{c, false, true}, cell + c},
                                                            {{c, false, false}, cell - c},
                                                            {{c, true, false}, c - cell}};
        for (const auto& [operation, result] : cases) {
          std::int8_t out = 0;
          const auto missing =
              scalar_arithmetic_region(column, 0, 1, operation, stata::NumericKind::Byte, &out);
          // A missing cell always fits, since its result is missing whatever the constant.
          // Otherwise 99 + 1 fits a byte, while 99 + 1.5 is not whole and 100 + 1 is too large,
          // and the operation returns no count.
          const bool fits =
              column.missing == 1 || stata::is_representable_as(stata::NumericKind::Byte, result);
          ASSERT_EQ(missing, fits ? std::optional(column.missing) : std::nullopt) << cell << c;
          ASSERT_TRUE(!fits || out == (column.missing == 1 ? 101 : result)) << cell << c;
        }
      }
    }
  }
}

TEST(ScalarArithmetic, WidensPastFloatForLongsAndDropsTags) {
  std::vector<std::int32_t> cells{2'147'483'620, stata::LongCoding<>::missing_cell(2),
                                  -2'147'483'647};
  const auto column = view_of(cells, {stata::NumericKind::Long});
  std::int32_t narrow[3];
  EXPECT_EQ(scalar_arithmetic_region(column, 0, 3, {0, false, true}, column.kind, narrow), 1);
  // Adding 1 pushes the first cell out of range and subtracting 1 pushes out the last, so a single
  // cell is enough to refuse the region. A float has 24 significant bits, too few for
  // 2,147,483,621, hence the step straight to double.
  for (const double c : {1, -1}) {
    const ScalarOperation plus{c, false, true};
    EXPECT_FALSE(scalar_arithmetic_region(column, 0, 3, plus, column.kind, narrow));
    EXPECT_EQ(wider_storage(column.kind, result_fit_flags_region(column, 0, 3, plus)),
              stata::NumericKind::Double);
    double wide[3];
    EXPECT_EQ(scalar_arithmetic_region(column, 0, 3, plus, stata::NumericKind::Double, wide), 1);
    EXPECT_EQ(wide[0], cells[0] + c);
    // The cell went in with a tagged missing code and comes out as the plain system missing value.
    EXPECT_EQ(stata::missing_code_of(wide[1]), stata::CODE_SYSTEM_MISSING);
  }
}

TEST(UncheckedCell, IsDefinedForAnyDouble) {
  for (const stata::NumericKind kind :
       {stata::NumericKind::Byte, stata::NumericKind::Int, stata::NumericKind::Long}) {
    stata::visit_compact_coding(kind, []<class Coding>(Coding) {
      // Converting a double outside the target's range, or NaN, to an integer is undefined in C++.
      // These inputs must give the system missing cell instead, while -2.9 is cut towards zero.
      for (const double x : {std::nan(""), 3e9, -3e9, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(Coding::missing_code(unchecked_cell<Coding>(x)), stata::SYSTEM_MISSING);
      }
      EXPECT_EQ(unchecked_cell<Coding>(-2.9), -2);
    });
  }
}

}  // namespace
}  // namespace quarvel::columns
