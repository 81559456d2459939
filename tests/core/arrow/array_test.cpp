/*
 * Checks how Arrow arrays are sliced, validated, searched and handed memory from arenas. Most
 * inputs come from the shared list helpers, and raw_strings takes over where the offsets
 * themselves must be wrong. The validation tests run tables of inputs through validate and compare
 * the whole message, with "(no error)" standing for a call that did not throw. Rows in those
 * messages count from 1, while slices and searches count from 0.
 */
#include "core/arrow/array.h"

#include "core/arrow/arrays.h"
#include "core/arrow/buffer_arena.h"
#include "core/fixtures.h"

namespace quarvel::arrow {
namespace {

using namespace quarvel::testing;

// Copies the buffers into strings, so that arrays compare by content and not by address. For
// string arrays the order is validity, offsets, text.
Texts canonical_bytes(const Array& array) {
  Texts bytes;
  for (const Buffer& buffer : canonical_buffers(array))
    bytes.emplace_back(support::as_text(buffer.bytes()));
  return bytes;
}

// Checks nothing, so a test can pass offsets that validate must refuse. N offsets make N - 1 rows,
// so the list needs at least one. The length is taken first because the return moves the offsets
// away.
Array raw_strings(std::string text, std::vector<std::int32_t> offsets) {
  const std::size_t length = offsets.size() - 1;
  return {TypeId::Utf8, length, Buffer::adopt(std::move(text)), Buffer::adopt(std::move(offsets))};
}

TEST(DataType, HasTheTextThatSignaturesHash) {
  EXPECT_EQ(data_type_text(DataType::timestamp(TimeUnit::Microsecond)), "Timestamp(µs)");
  // The quote inside the time zone is escaped, so it cannot be taken for the end of the zone.
  EXPECT_EQ(data_type_text(DataType::timestamp(TimeUnit::Millisecond, "a\"b")),
            R"(Timestamp(ms, "a\"b"))");
  EXPECT_EQ(data_type_text(DataType::duration(TimeUnit::Nanosecond)), "Duration(ns)");
  EXPECT_EQ(data_type_text(DataType::dictionary(TypeId::Int32, TypeId::LargeUtf8)),
            "Dictionary(Int32, LargeUtf8)");
}

TEST(Array, CanonicalBuffersDoNotShowWhereASliceCameFrom) {
  const Array whole =
      with_nulls(strings({"a", "bb", "", "ccc", "d"}), [](std::size_t row) { return row == 2; });
  using namespace std::string_literals;
  // Rows 1 to 3 are "bb", null and "ccc", which gives the bits 101, or 5. Their offsets 1, 3, 3, 6
  // in the whole array are moved to start at 0, as 0, 2, 2, 5, and the text loses the "a" and "d"
  // around it.
  EXPECT_EQ(canonical_bytes(slice(whole, 1, 3)),
            (Texts{"\x05", "\0\0\0\0\2\0\0\0\2\0\0\0\5\0\0\0"s, "bbccc"}));
  // The whole bitmap is 0x1B. Row 3 is valid but lies past this slice, so its bit must be cleared
  // to leave 0x03.
  EXPECT_EQ(canonical_bytes(slice(whole, 0, 3))[0], "\x03");
  // Zero rows still take one offset, a single 0. The s suffix keeps zero bytes, at which a plain
  // literal would end.
  EXPECT_EQ(canonical_bytes(slice(whole, 3, 0)), (Texts{"", "\0\0\0\0"s, ""}));
}

TEST(Array, ASliceStillKnowsItsAllocation) {
  const Array whole = numbers<std::int16_t>(TypeId::Int16, {1, 2, 3, 4});
  const Buffer part = slice(whole, 1, 2).values;
  // Row 1 of a 16-bit column starts at byte 2. The slice copies nothing: it covers 4 bytes but
  // still reports the 8-byte allocation behind it.
  EXPECT_EQ(part.bytes().data(), whole.values.bytes().data() + 2);
  EXPECT_EQ(part.size(), 4U);
  EXPECT_EQ(part.allocation().size(), 8U);
}

TEST(Array, ValidationNamesTheFault) {
  const auto second_row = [](std::size_t row) { return row == 1; };
  Array miscounted = with_nulls(strings({"a", "", "c"}), second_row);
  // The bitmap has one clear bit, for row 1, so a count of 2 contradicts it.
  miscounted.null_count = 2;
  Array other_values = factor({0}, {"a"});
  other_values.type.value = TypeId::LargeUtf8;

  // Two Int32 rows need 8 bytes, so 7 are too few. In "aé" the é takes bytes 1 and 2, so offset 2
  // splits it. Only text between the first and last offset is checked, so 0xFF before offset 1
  // passes, and so does key 9, because its row is null.
  const std::pair<Array, std::string> cases[] = {
      {miscounted, "x: null count is 2, but the validity bitmap holds 1 nulls"},
      {{TypeId::Int32, 2, Buffer::adopt(std::string(7, 0))}, "x: value buffer is too short"},
      {raw_strings("abc", {0, 2, 1, 3}), "x: string offsets are out of order"},
      {raw_strings("abc", {-1, 3}), "x: string offsets are out of order"},
      {raw_strings("abc", {0, 4}), "x: string buffer is too short"},
      {raw_strings("a\xFF", {0, 2}), "x: strings are not valid UTF-8"},
      {raw_strings("aé", {0, 2, 3}), "x: a string offset lies inside a character"},
      {raw_strings("\xFFé", {1, 3, 3}), "(no error)"},
      {factor({0, 1}, {"a"}), "x: row 2 holds key 1, which is outside a dictionary of 1 entries"},
      {factor({-1}, {"a"}), "x: row 1 holds key -1, which is outside a dictionary of 1 entries"},
      {with_nulls(factor({0, 9}, {"a"}), second_row), "(no error)"},
      {other_values, "x: Dictionary(Int32, LargeUtf8) has values of type Utf8"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(error_of([&] { validate(entry.first, "x"); }), entry.second);
  }
}

TEST(Array, ValidationNamesTheRowOrEntryThatIsNotUtf8) {
  // Row 1 is "ok" and row 2 is "ab" with a bad byte. The place adds the rows before this array:
  // 65'536 + 2 gives row 65538, and 3 + 2 gives dictionary entry 5.
  const Array texts = raw_strings("okab\xFF", {0, 2, 5});
  const std::pair<ArrayPlace, std::string> cases[] = {
      {{}, "x: strings are not valid UTF-8"},
      {{.column = "c"}, "x: column `c` row 2 is not valid UTF-8"},
      {{.column = "c", .first_row = 65'536}, "x: column `c` row 65538 is not valid UTF-8"},
      {{.column = "c", .is_dictionary = true, .first_row = 3},
       "x: the dictionary of column `c` entry 5 is not valid UTF-8"},
  };
  for (const auto& [place, message] : cases) {
    EXPECT_EQ(error_of([&] { validate(texts, "x", place); }), message);
  }
}

// The row of a key is the file's, counted from 1, whichever batch holds it.
TEST(Array, ValidationNamesTheColumnAndFileRowOfAKeyOutsideItsDictionary) {
  const Array keys = factor({0, 0, 0, 7}, {"a"});
  const std::pair<ArrayPlace, std::string> cases[] = {
      {{.column = "c"},
       "x: column `c` row 4 holds key 7, which is outside a dictionary of 1 entries"},
      {{.column = "c", .first_row = 21},
       "x: column `c` row 25 holds key 7, which is outside a dictionary of 1 entries"},
  };
  for (const auto& [place, message] : cases) {
    EXPECT_EQ(error_of([&] { validate(keys, "x", place); }), message);
  }
}

TEST(Array, FindsTheFirstTextThatHoldsAByteButNotUnderANull) {
  using namespace std::string_literals;
  // Rows 1 and 3 hold a zero byte. Once row 1 is null the answer moves on to row 3, and with both
  // null there is none. The slice from row 2 answers 1, counted from its own start.
  const Texts texts{"", "a\0"s, "", "\0"s, "b"};
  const auto second = [](std::size_t row) { return row == 1; };
  const auto both = [](std::size_t row) { return row == 1 || row == 3; };
  const std::pair<Array, std::optional<std::size_t>> cases[] = {
      {strings(texts), 1},
      {with_nulls(strings(texts), second), 3},
      {with_nulls(strings<std::int64_t>(texts), second), 3},
      {with_nulls(strings(texts), both), std::nullopt},
      {slice(strings(texts), 2, 3), 1},
      {slice(strings(texts), 4, 1), std::nullopt},
      {raw_strings("\0ab\0"s, {1, 3}), std::nullopt},
      {strings({}), std::nullopt},
  };
  for (const auto& [array, row] : cases) {
    EXPECT_EQ(first_string_holding(array, '\0'), row);
  }
}

TEST(ColumnArenas, AKeptColumnHoldsOnlyItsNearNeighbours) {
  constexpr std::size_t MB = 1'000'000;
  // Columns 0 and 1 come to share one owner, while the 20 MB column shares its owner with neither
  // neighbour, so keeping a small column does not keep the large one in memory.
  ColumnArenas arenas(std::vector{MB, MB, MB + 1, 20 * MB, MB});
  const auto take = [&](std::size_t column) { return arenas.of(column)->take(MB - 9)->buffer; };
  const Buffer first = take(0);
  EXPECT_EQ(first.allocation().size(), MB - 9);
  EXPECT_FALSE(arenas.of(0)->take(9));
  // The first take ends at byte 999'991, but the next starts at 999'992, a multiple of 8. That
  // leaves 8 bytes of the arena, so 9 are refused and 8 fit.
  EXPECT_EQ(arenas.of(0)->take(8)->bytes.data(), first.bytes().data() + MB - 8);
  EXPECT_EQ(take(1).owner(), first.owner());

  const Buffer large = take(3);
  const Buffer before = take(2);
  EXPECT_NE(before.owner(), first.owner());
  EXPECT_NE(before.owner(), large.owner());
  EXPECT_NE(take(4).owner(), large.owner());
  EXPECT_EQ(arenas.of(5), nullptr);
}

}  // namespace
}  // namespace quarvel::arrow
