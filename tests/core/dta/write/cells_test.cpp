/*
 * Writes small datasets and compares the exact bytes of their data element, together with the
 * number of cells replaced by a missing value. The first tests cover how one numeric source is
 * converted, copied or widened for a storage type. The later ones use enough rows for work to be
 * split, and check that the bytes do not depend on whether a source lies in memory or is fetched
 * by region, and which error is reported when several cells are bad. The last follows the repeated
 * passes over a strL source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "core/dta/write/fixtures.h"
#include "core/dta/write/numeric_cells.h"

namespace quarvel::dta::testing {
namespace {

using namespace std::string_view_literals;

// The lowest and highest missing codes, "." and ".z", to show that both ends of the range survive
// conversion.
constexpr double NA = stata::tagged_na_from_code(stata::SYSTEM_MISSING);
constexpr double NA_Z = stata::tagged_na_from_code(stata::LAST_MISSING);
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr NumericTransform DATETIME{315'619'200, 1000};

template <class Cell>
void expect_cells(stata::NumericKind kind, WriteSource source, const std::vector<Cell>& cells,
                  std::uint64_t replaced, NumericTransform transform = {}) {
  WriteDataset dataset{cells.size(), {numeric_variable("x", kind, std::move(source))}};
  dataset.variables[0].transform = transform;
  const Written written = write(dataset);
  EXPECT_EQ(written.element("data"), bytes_of(cells)) << stata::storage_name(kind);
  EXPECT_EQ(written.replaced, ReplacementCounts{replaced}) << stata::storage_name(kind);
}

// The column points into the caller's vector, which must outlive it and must not be resized.
// Missing cells are counted once the format is set, since the same byte can be a value in one
// format and missing in another.
template <class Cell>
columns::CompactNumeric compact(std::vector<Cell>& cells, columns::CompactFormat format) {
  columns::CompactNumeric column{format, reinterpret_cast<std::byte*>(cells.data()),
                                 std::ssize(cells)};
  column.missing = columns::count_missing_cells(column, 0, cells.size());
  return column;
}

TEST(NumericCells, ReplaceAndCountWhatTheStorageCannotHold) {
  // Only real losses count. NA and NA_Z become the matching missing codes and are not counted, but
  // a plain NaN is. For a byte, 101, 0.5, 1e300, -INF and NaN make 5; an int can hold 101, which
  // leaves 4; a float also holds 0.5, which leaves 3; a double also holds 1e300, which leaves 2.
  const double x[] = {-127, 101, 0.5, 1e300, -INF, std::nan(""), NA, NA_Z};
  expect_cells<std::int8_t>(stata::NumericKind::Byte, x, {-127, 101, 101, 101, 101, 101, 101, 127},
                            5);
  expect_cells<std::int16_t>(stata::NumericKind::Int, x,
                             {-127, 101, 32741, 32741, 32741, 32741, 32741, 32767}, 4);
  // In a float "." is 2^127 and each further code adds 0x0.001 to the significand, so .z, 26 codes
  // on, is 0x1.01Ap127.
  const float dot = 0x1p127F;
  expect_cells<float>(stata::NumericKind::Float, x,
                      {-127, 101, 0.5, dot, dot, dot, dot, 0x1.01Ap127F}, 3);
  expect_cells<double>(stata::NumericKind::Double, x,
                       {-127, 101, 0.5, 1e300, 0x1p1023, 0x1p1023, 0x1p1023, 0x1.01Ap1023}, 2);

  // INT32_MIN is how R stores NA in an integer, so it turns into "." uncounted. 2147483647 is an
  // ordinary value above the largest long, 2147483620, and is the one replacement.
  const int integers[] = {2'147'483'620, 2'147'483'647, INT32_MIN};
  expect_cells<int>(stata::NumericKind::Long, integers,
                    {2'147'483'620, 2'147'483'621, 2'147'483'621}, 1);
}

TEST(NumericCells, KeepTheSignOfZeroWhereTheStorageHasOne) {
  const double zeros[] = {-0.0, 0.0};
  expect_cells<double>(stata::NumericKind::Double, zeros, {-0.0, 0.0}, 0);
  // Even an offset of 0 cannot simply be added here, because -0.0 + 0.0 is 0.0 and the sign would
  // be lost.
  expect_cells<double>(stata::NumericKind::Double, zeros, {-0.0, 0.0}, 0, {0, 1000});
  expect_cells<float>(stata::NumericKind::Float, zeros, {-0.0F, 0.0F}, 0);
  expect_cells<std::int8_t>(stata::NumericKind::Byte, zeros, {0, 0}, 0);
  expect_cells<std::int16_t>(stata::NumericKind::Int, zeros, {0, 0}, 0);
  expect_cells<std::int32_t>(stata::NumericKind::Long, zeros, {0, 0}, 0);
  std::vector<float> floats{-0.0F, 0.0F};
  const columns::CompactNumeric compact_floats = compact(floats, {stata::NumericKind::Float});
  expect_cells<double>(stata::NumericKind::Double, &compact_floats, {-0.0, 0.0}, 0);
}

TEST(NumericCells, RoundADatetimeOnlyToTheMillisecondThatItCameFrom) {
  const double times[] = {stata::stata_to_r_time(1, stata::TemporalKind::Datetime), 0.00025};
  // Guards the test itself: if the plain conversion already gave 1, the case would pass without
  // any rounding.
  ASSERT_NE(stata::r_to_stata_time(times[0], stata::TemporalKind::Datetime), 1);
  // The first time came from a whole millisecond and must return to exactly 1. The second is a
  // quarter of a millisecond, which no rounding may touch, so its expected value is the plain
  // conversion.
  expect_cells<double>(stata::NumericKind::Double, times,
                       {1, stata::r_to_stata_time(times[1], stata::TemporalKind::Datetime)}, 0,
                       DATETIME);
}

TEST(NumericCells, CopyCompactCellsOnlyWhereTheyMeanTheSame) {
  std::vector<std::int8_t> bytes{-128, 100, 102, 127};
  // The columns share the same four bytes and differ in format alone, so different results come
  // from the meaning of the cells.
  const columns::CompactNumeric modern = compact(bytes, {stata::NumericKind::Byte});
  const columns::CompactRecord chunked = columns::freeze_owned_numeric(modern, 3);
  const columns::CompactNumeric legacy =
      compact(bytes, {stata::NumericKind::Byte, stata::TemporalKind::None, 111});
  const columns::CompactNumeric dates =
      compact(bytes, {stata::NumericKind::Byte, stata::TemporalKind::Date});
  expect_cells<std::int8_t>(stata::NumericKind::Byte, &chunked, {101, 100, 102, 127}, 1);
  // Under release 111 only 127 is missing, so 102 is a value too large for a byte and is replaced,
  // as is -128. The 127 becomes "." without being counted.
  expect_cells<std::int8_t>(stata::NumericKind::Byte, &legacy, {101, 100, 101, 101}, 2);
  // As a date, 100 counts days from another origin than R's, and the converted number no longer
  // fits a byte. The missing codes 102 and 127 have no origin and pass unchanged.
  expect_cells<std::int8_t>(stata::NumericKind::Byte, &dates, {101, 101, 102, 127}, 2);
  expect_cells<std::int16_t>(stata::NumericKind::Int, &chunked, {-128, 100, 32742, 32767}, 0);

  // The surviving -0.0 shows that matching cells are copied: going to R's time and back would give
  // 0.0. NaN and -0x1p127 are not valid cells even so, and are replaced.
  std::vector<float> floats{-0.0F, std::nanf(""), -0x1p127F, 0x1.001p127F};
  const columns::CompactNumeric times =
      compact(floats, {stata::NumericKind::Float, stata::TemporalKind::Datetime});
  expect_cells<float>(stata::NumericKind::Float, &times, {-0.0F, 0x1p127F, 0x1p127F, 0x1.001p127F},
                      2, DATETIME);
}

// In the old coding a byte can hold 120, but today's byte stops at 100, so the storage has to
// grow. The choice is made after the transform: 120 * 1000 needs a long, and 1 * 0.5 a double. The
// 127 is missing and asks for no more room. A release 113 column stays a byte, although -128 does
// not fit.
TEST(NumericCells, WidenLegacyColumnsToHoldEveryValue) {
  const auto promoted = [](std::vector<std::int8_t> cells, int release, NumericTransform by = {}) {
    const columns::CompactNumeric column =
        compact(cells, {stata::NumericKind::Byte, stata::TemporalKind::None, release});
    WriteVariable variable = numeric_variable("x", stata::NumericKind::Byte, &column);
    variable.transform = by;
    return stata::storage_type_fmt(promote_storage_to_fit(variable));
  };
  EXPECT_EQ(promoted({100, 127}, 110), "byte");
  EXPECT_EQ(promoted({120, 1}, 110), "int");
  EXPECT_EQ(promoted({120, 1}, 110, {0, 1000}), "long");
  EXPECT_EQ(promoted({1, 120}, 110, {0, 0.5}), "double");
  EXPECT_EQ(promoted({-128}, 113), "byte");
}

// Enough rows for several regions, slices and threads, and a last tile that is not full.
constexpr std::size_t MANY_ROWS = 700'001;

TEST(Observations, AreTheSameFromMemoryAsFetched) {
  std::vector<double> numbers(MANY_ROWS);
  std::iota(numbers.begin(), numbers.end(), 0);
  std::vector<std::string_view> words(MANY_ROWS);
  std::string expected;
  for (std::size_t row = 0; row < MANY_ROWS; ++row) {
    // Cycles through "abc", "bc", "c" and an empty text, so each possible amount of padding in a
    // 3-byte field occurs, including none.
    words[row] = "abc"sv.substr(row % 4);
    // The largest int is 32740, so from row 32741 on the cells hold 32741, the code of ".". That
    // makes 700001 - 32741 replacements.
    expected +=
        bytes_of<std::int16_t>({static_cast<std::int16_t>(std::min<std::size_t>(row, 32741))});
    expected.append(words[row]).append(3 - words[row].size(), '\0');
  }
  const columns::DictStringStorage texts = dictionary_of(words);
  const auto write_from = [](WriteSource x, WriteSource s) {
    return write({MANY_ROWS,
                  {numeric_variable("x", stata::NumericKind::Int, std::move(x)),
                   text_variable("s", stata::DtaStorageType::str(3), std::move(s))}});
  };
  for (const Written& written :
       {write_from(numbers.data(), &texts), write_from(fetched(numbers), fetched(texts))}) {
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3.5 million
    // bytes.
    EXPECT_TRUE(written.element("data") == expected);
    EXPECT_EQ(written.replaced, (ReplacementCounts{MANY_ROWS - 32741, 0}));
  }
}

TEST(Observations, ReportTheFirstBadCellWhicheverThreadMeetsOne) {
  std::vector<std::string_view> words(MANY_ROWS, "ok");
  // This text is short enough for its field and is refused for its NUL alone. The change stays in
  // words, so early contains both bad cells.
  words[400'000] = "a\0"sv;
  const columns::DictStringStorage late = dictionary_of(words);
  words[300'000] = "too long";
  const columns::DictStringStorage early = dictionary_of(words);
  const auto refusal = [&](WriteSource second) {
    return write_error({MANY_ROWS,
                        {text_variable("a", stata::DtaStorageType::str(2), &late),
                         text_variable("b", stata::DtaStorageType::str(2), std::move(second))}});
  };
  // A refusal counts rows from 1, as R does.
  const std::string reason = ": string must contain at most 2 UTF-8 bytes and no NUL";
  // With both columns in memory the earlier variable is named, although its bad row comes later.
  // Once the second is fetched, the earlier row decides.
  EXPECT_EQ(refusal(&early), "invalid value in variable \"a\" at row 400001" + reason);
  EXPECT_EQ(refusal(fetched(early)), "invalid value in variable \"b\" at row 300001" + reason);
}

TEST(Observations, PlaceAFailingSourceAmongTheBadCells) {
  const NumericRegionReader failing = [](std::size_t, auto) {
    throw support::EngineError("no luck");
  };
  const auto refusal = [&](const std::vector<std::string_view>& words) {
    const columns::DictStringStorage texts = dictionary_of(words);
    return write_error({2,
                        {text_variable("s", stata::DtaStorageType::str(1), fetched(texts)),
                         numeric_variable("x", stata::NumericKind::Int, failing)}});
  };
  // A source that throws counts as failing at the first row it was asked for. Here that is row 1,
  // ahead of the bad text in row 2. In the next case both fail at row 1, and the earlier variable
  // is named.
  EXPECT_EQ(refusal({"a", "\xFF"}), "column source failed for variable \"x\" at row 1: no luck");
  EXPECT_EQ(
      refusal({"\xFF", "a"}),
      "column source failed for variable \"s\" at row 1: R character value is not valid UTF-8");
}

// A strL column of two regions whose first pass sees `planned` in every row, and the later `then`.
TextRegionReader changing(std::string_view planned, std::string_view then, int& fetches,
                          int steady_fetches) {
  // The texts are captured by copy but the counter by reference, so the caller's int must outlive
  // the source. It is a plain int, so two threads must not fetch at once.
  return [=, &fetches](std::size_t, std::span<std::string_view> texts) {
    std::ranges::fill(texts, ++fetches <= steady_fetches ? planned : then);
  };
}

TEST(Strls, FetchEachRegionOnceAPassAndNoticeAChange) {
  int fetches = 0;
  const auto outcome = [&](std::string_view planned, int steady_fetches) {
    fetches = 0;
    const auto source = changing(planned, "changed", fetches, steady_fetches);
    return write_error({400'000, {text_variable("s", stata::DtaStorageType::strl(), source)}});
  };
  EXPECT_EQ(outcome("same", 100), "(no error)");
  // Planning and writing the rows take two fetches each. Writing the strings takes one, as the
  // only distinct text is already found in the first region.
  EXPECT_EQ(fetches, 5);
  const std::string failed = "column source failed for variable \"s\" at row ";
  // The fourth fetch is the second region of the pass over the rows, which starts at row 349526,
  // and its text has no ID in the plan. With four steady fetches the change shows only when the
  // string itself is written, from row 1.
  EXPECT_EQ(outcome("same", 3),
            failed + "349526: string ID was absent from the validated strL plan");
  EXPECT_EQ(outcome("same", 4), failed + "1: canonical strL value changed after planning");
  EXPECT_EQ(outcome("a\0b"sv, 100),
            "invalid value in variable \"s\" at row 1: strL value contains a NUL character");
}

}  // namespace
}  // namespace quarvel::dta::testing
