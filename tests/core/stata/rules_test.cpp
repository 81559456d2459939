/*
 * Checks the boundaries at which Stata data change meaning: which cell bits are missing values in
 * a given release, which storage a number needs, and which names, notes and characteristics are
 * accepted. Missing cells carry codes 0 to 26, and the range tests meet the same boundaries,
 * because a number equal to a missing cell cannot be stored as a value. Text is judged in a dta
 * form, limited in bytes, and in a decoded form, limited in characters and then in bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/stata/coding.h"
#include "core/stata/names.h"
#include "core/stata/ranges.h"
#include "core/support/bytes.h"

namespace quarvel::stata {
namespace {

using namespace std::string_literals;

TEST(Codings, RecogniseTheMissingCellsOfEachRelease) {
  using enum NumericKind;
  // From release 113 the Float codes lie 0x800 apart, counted from 0x7F000000: 26 * 0x800 = 0xD000
  // gives code 26. A 27th step, a pattern between two steps and the step below the first are not
  // missing. Releases up to 111 have a single missing value in a storage, so Byte 127 is code 0
  // there but code 26 in 113.
  const struct {
    NumericKind kind;
    int release;
    std::uint64_t bits;
    CellMissingCode code;
  } cases[] = {
      {Byte, 113, 100, NOT_MISSING},
      {Byte, 113, 101, 0},
      {Byte, 113, 127, 26},
      {Byte, 111, 126, NOT_MISSING},
      {Byte, 111, 127, 0},
      {Int, 118, 32'742, 1},
      {Long, 118, 2'147'483'620, NOT_MISSING},
      {Long, 118, 2'147'483'621, 0},
      {Float, 113, 0x7F00'D000, 26},
      {Float, 113, 0x7F00'D800, NOT_MISSING},
      {Float, 113, 0x7F00'0001, NOT_MISSING},
      {Float, 113, 0x7EFF'F800, NOT_MISSING},
      {Float, 110, 0x7FC0'0000, 0},
      {Float, 110, 0xFF00'0000, NOT_MISSING},
      {Double, 113, 0x7FE0'1A00'0000'0000, 26},
      {Double, 113, 0x7FF0'0000'0000'0000, NOT_MISSING},
      {Double, 111, 0x7FF0'0000'0000'0000, 0},
      {Double, 105, 0x54C0'0000'0000'0000, 0},
      {Double, 108, 0x54C0'0000'0000'0000, NOT_MISSING},
  };
  for (const auto& expected : cases) {
    const auto code = visit_coding(expected.kind, expected.release, [&]<class Coding>(Coding) {
      // The cell is read from the start of the 64-bit pattern, which holds the low bits only on a
      // little-endian host.
      return Coding::missing_code(support::load<typename Coding::Cell>(&expected.bits));
    });
    EXPECT_EQ(code, expected.code) << expected.release << ' ' << std::hex << expected.bits;
  }
}

TEST(Codings, CarryEveryMissingValueToR) {
  for (const NumericKind kind : NUMERIC_KINDS) {
    visit_coding(kind, LATEST_RELEASE, [&]<class Coding>(Coding) {
      for (CellMissingCode code = 0; code <= LAST_MISSING; ++code) {
        const double x = decode_cell<Coding>(Coding::missing_cell(code), TemporalKind::Date);
        // Code 0 stays 0, and the others become the ASCII code of their letter: 1 gives 97, an a,
        // and 26 gives 122, a z. Decoding as a date must not disturb this.
        EXPECT_EQ(missing_code_of(x), code == 0 ? 0 : 96 + code);
      }
    });
  }
  EXPECT_EQ(missing_code_of(std::nan("")), CODE_OTHER_NAN);
}

TEST(Ranges, NameTheStorageThatHoldsAValue) {
  using enum NumericKind;
  // Byte ends at -127 and 100, so -128 and 101 move up to Int. A fraction goes to Double even
  // where Float would hold it exactly, as it would 0.5.
  const std::pair<double, NumericKind> cases[] = {{-127, Byte},
                                                  {-128, Int},
                                                  {101, Int},
                                                  {32'741, Long},
                                                  {2'147'483'621, Double},
                                                  {0.5, Double},
                                                  {3'000'000'001, Double}};
  for (const auto& [x, kind] : cases) EXPECT_EQ(storage_that_holds(x), kind) << x;
  constexpr double INF = std::numeric_limits<double>::infinity();
  // 0x1p1023 is finite, but its bits are those of Double's first missing value, so no storage is
  // left for it.
  for (const double x : {INF, -INF, std::nan(""), 0x1p1023}) {
    EXPECT_EQ(storage_that_holds(x), std::nullopt) << x;
  }
  EXPECT_FALSE(is_representable_as(Float, 0x1p127));
  EXPECT_FALSE(is_representable_as(Double, 0x1p1023));
}

// The tail lies between the storage's range and the one missing value of its legacy cells.
TEST(Ranges, GiveIntegerStoragesALegacyTailUpToTheirLegacyMissingValue) {
  using enum NumericKind;
  // The Byte tail runs from 101 to 126: 100 is still in range, and 127 is the legacy missing
  // value. Fractions are never in a tail. 0x1p63 and NaN have no 64-bit integer value, so
  // converting them before checking the range would be undefined.
  const struct {
    NumericKind kind;
    double x;
    bool in_tail;
  } cases[] = {
      {Byte, 100, false},
      {Byte, 101, true},
      {Byte, 126, true},
      {Byte, 127, false},
      {Byte, 101.5, false},
      {Byte, -128, false},
      {Int, 32'740, false},
      {Int, 32'741, true},
      {Int, 32'766, true},
      {Int, 32'767, false},
      {Long, 2'147'483'620, false},
      {Long, 2'147'483'621, true},
      {Long, 2'147'483'646, true},
      {Long, 2'147'483'646.5, false},
      {Long, 2'147'483'647, false},
      {Long, 0x1p63, false},
      {Long, std::nan(""), false},
      {Float, 0x1p127, false},
      {Double, 0x1p1023, false},
  };
  for (const auto& [kind, x, in_tail] : cases) {
    EXPECT_EQ(is_legacy_tail_value(kind, x), in_tail) << storage_name(kind) << " " << x;
  }
  const auto ends_below_legacy_missing = []<class Coding>(Coding) {
    const StataStorageRange range = legacy_storage_range(Coding::KIND);
    EXPECT_EQ(range.min, storage_range(Coding::KIND).min);
    // For Byte, 126 + 1 = 127. The tail extends the range only upwards, up to the value just below
    // the missing one.
    EXPECT_EQ(range.max + 1, Coding::FIRST_MISSING) << storage_name(Coding::KIND);
  };
  ends_below_legacy_missing(ByteCoding<true>{});
  ends_below_legacy_missing(IntCoding<true>{});
  ends_below_legacy_missing(LongCoding<true>{});
  for (const NumericKind kind : {Float, Double}) {
    EXPECT_EQ(legacy_tail_range(kind), std::nullopt);
    EXPECT_EQ(legacy_storage_range(kind).max, storage_range(kind).max);
  }
}

TEST(Names, FollowStatasRules) {
  // U+1C89 became a letter in Unicode 16.
  for (const char* name : {"_", "_1", "größe", "\u1C89²"}) EXPECT_TRUE(is_valid_stata_name(name));
  // U+0301 is a combining accent, not a letter, so an e followed by it is refused.
  for (const char* name : {"", "1a", "a b", "e\u0301"}) EXPECT_FALSE(is_valid_stata_name(name));
  EXPECT_FALSE(is_valid_stata_name(std::string(33, 'a')));

  EXPECT_EQ(parse_note_number("note9999"), 9999U);
  // 4294967297 is 2^32 + 1, which would wrap to the valid number 1 in 32 bits. A leading zero is
  // refused too, so each note has one spelling.
  for (const char* name : {"note", "note0", "note01", "note10000", "note4294967297", "note1a"}) {
    EXPECT_EQ(parse_note_number(name), std::nullopt) << name;
  }
  // note0 is no note number, yet a characteristic may not take the name either.
  for (const char* name : {"note0", "_lang_c", "_lang_v_"}) {
    EXPECT_FALSE(is_valid_dta_characteristic(name, "")) << name;
  }

  // Each é is two bytes in UTF-8, so this ends with 135568 bytes but 67784 characters: too long as
  // dta text, and exactly the limit once decoded.
  std::string accents;
  while (accents.size() < 2 * MAX_METADATA_TEXT) accents += "é";
  EXPECT_FALSE(is_valid_dta_note(1, accents));
  EXPECT_TRUE(is_valid_decoded_note(1, accents));
  EXPECT_FALSE(is_valid_decoded_note(1, accents + "a"));
}

TEST(Names, SayWhichRuleANoteOrCharacteristicBreaks) {
  const std::string long_text(MAX_METADATA_TEXT + 1, 'x');
  std::string wide;  // as many characters as a note may have, of four bytes each
  for (std::size_t i = 0; i < MAX_METADATA_TEXT; ++i) wide += "\U0001D49C";
  // Where two rules are broken the first one checked is told: note 10000 with an overlong text
  // reports its number. The wide text is within the character limit, but its 4 * 67784 = 271136
  // bytes exceed the 3 * 67784 = 203352 allowed. The s suffix keeps the NUL inside the text, which
  // would otherwise end at the a.
  const struct {
    std::optional<std::string> fault;
    std::optional<std::string> expected;
  } cases[] = {
      {dta_note_fault(1, "n"), std::nullopt},
      {dta_note_fault(0, "n"), "has a number outside 1 to 9999"},
      {dta_note_fault(10'000, long_text), "has a number outside 1 to 9999"},
      {dta_note_fault(1, long_text), "is 67785 bytes long, and a note holds at most 67784"},
      {dta_note_fault(1, "a\0b"s), "contains a NUL byte"},
      {decoded_note_fault(1, long_text),
       "is 67785 characters long, and a note holds at most 67784"},
      {decoded_note_fault(1, wide), "is 271136 bytes long, and a note holds at most 203352"},
      {dta_characteristic_fault("ok", "v"), std::nullopt},
      {dta_characteristic_fault("1a", "v"),
       "has a name that is not a Stata name: a letter or an underscore, then at most 31 letters, "
       "digits and underscores"},
      {dta_characteristic_fault("note12", "v"),
       "has a name of note and digits, which Stata keeps for notes"},
      {decoded_characteristic_fault("_lang_v_x", "v"),
       "has a name that Stata keeps for label languages and frame aliases"},
      {dta_characteristic_fault("ok", long_text),
       "is 67785 bytes long, and a characteristic holds at most 67784"},
  };
  for (const auto& [fault, expected] : cases) EXPECT_EQ(fault, expected);
}

}  // namespace
}  // namespace quarvel::stata
