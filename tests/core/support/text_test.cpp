#include <gtest/gtest.h>

#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::support {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, RepairsEachMaximalMalformedSequenceOnce) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text, then é€😀", "plain text, then é€😀"},
      {"12345678\xE2\x82", "12345678\uFFFD"},
      {"\xF0\x9F\x98z", "\uFFFDz"},
      {"\xC0\x80", "\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& [text, repaired] : cases) {
    EXPECT_EQ(repair_utf8(text), repaired);
    EXPECT_EQ(is_valid_utf8(text), text == repaired);
  }
}

// Each cell is followed by bytes that are no part of it, as in a block of rows: a text must end at
// the cell's end, and neither the bytes after its NUL nor those after the cell count.
TEST(Utf8, CutsCellsAtTheirFirstNulAndSeesBytesBeforeIt) {
  struct Case {
    std::string_view cell;
    std::string_view text;
    bool non_ascii;
  };
  const Case cases[] = {
      {"a"sv, "a", false},
      {"\0"sv, "", false},
      {"abcdefg"sv, "abcdefg", false},
      {"abcdefgh"sv, "abcdefgh", false},
      {"abcdefgh\0"sv, "abcdefgh", false},
      {"abcdefghi"sv, "abcdefghi", false},
      {"ab\0\xFF"sv, "ab", false},
      {"abcdefgh\0\x80"sv, "abcdefgh", false},
      {"abcdefghijklmno\xC3"sv, "abcdefghijklmno\xC3", true},
      {"\xC3\xA9\0"sv, "\xC3\xA9", true},
      {"abcdefgh\x01\0"sv, "abcdefgh\x01", false},
  };
  for (const auto& [cell, text, non_ascii] : cases) {
    const std::string block = std::string(cell) + "\xFFxyz\xFFxyz\xFF";
    CellCutter cutter;
    EXPECT_EQ(cutter.text_of(text_bytes(block).data(), cell.size()), text) << debug_quoted(cell);
    EXPECT_EQ(cutter.saw_non_ascii(), non_ascii) << debug_quoted(cell);
  }
}

TEST(Quoting, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(debug_quoted("a\"\\\t\r\n\0'é😀"sv), R"("a\"\\\t\r\n\0'é😀")");
  // A control, a format character, a combining mark and an unassigned code point.
  EXPECT_EQ(debug_quoted("\x7F\u00AD\u0301\U0010FFFF"), R"("\u{7f}\u{ad}\u{301}\u{10ffff}")");
  // The line and paragraph separators would end a message's line; a space of category Zs would not.
  EXPECT_EQ(debug_quoted("a\u2028b\u2029c\u3000"), "\"a\\u{2028}b\\u{2029}c\u3000\"");
}

}  // namespace
}  // namespace quarvel::support
