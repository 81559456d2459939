/*
 * Builds small files in memory around hand-made value-label tables and checks what the reader
 * makes of them, either as one text per table or as the exact error message. Tables are read in
 * two ways: by themselves, which gives the whole list, and along with the data, which keeps those
 * that the chosen variables name. The error cases derive their byte offsets from the layout of the
 * built file, so a change to the header moves the expected offsets with it.
 */
#include "core/dta/read/reading.h"

namespace quarvel::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

// Variable 0 uses table "b", variable 1 uses "a" and variable 2 names none, which is what the
// projections below rely on. The builder is taken by value, so the caller's own stays as it was.
std::string with_tables(FileBuilder file, const std::string& tables) {
  file.variables = {{"x", "byte", "%8.0g", "b"}, {"y", "byte", "%8.0g", "a"}, {"z", "byte"}};
  file.tables = tables;
  return file.bytes();
}

Texts tables_of(const std::string& bytes) {
  return table_texts(read_value_label_tables(open_bytes(bytes)));
}

// Each pair is a value and an offset into the text block. Offset 5 gives "end" to both 5 and -1,
// offset 2 starts inside the text at offset 0, and offset 4 is a terminator, hence the empty
// label. The trailing junk has no terminator, which does no harm because no entry points at it.
TEST(DtaValueLabels, KeepsOrderDuplicatesAndSharedTexts) {
  const FileBuilder f{117};
  const std::string bytes = with_tables(
      f, f.table("a", {{5, 5}, {3, 2}, {5, 0}, {-1, 5}, {0, 4}}, "\x80\xE9\xE8x\0end\0junk"s) +
             f.table("", {}, "junk") + f.table("b", {{1, 0}}, "\0"s) + f.table("a", {}, ""));
  const std::string a = "a: 5=end 3=èx 5=€éèx -1=end 0=";
  EXPECT_THAT(tables_of(bytes), ElementsAre(a, ":", "b: 1=", "a:"));
  // Variable 2 has no table and variable 1 has "a", so both tables of that name come back, the
  // empty one included. They keep the order of the file, not that of the projection.
  EXPECT_THAT(read_all(open_bytes(bytes), projection({2, 1})).tables, ElementsAre(a, "a:"));
  EXPECT_THAT(read_all(open_bytes(bytes), projection({0, 1})).tables,
              ElementsAre(a, "b: 1=", "a:"));
}

// The labels are views into one shared block. The last entry is 65535, whose offset is 65535 %
// 1000 = 535, so its text is 535 bytes shorter than the run of x. With a copy per entry this would
// take about 64 GiB.
TEST(DtaValueLabels, EntriesThatShareALongTextTakeNoMemoryOfTheirOwn) {
  const FileBuilder f;
  std::vector<std::pair<int, int>> entries;
  for (int i = 0; i < 65'536; ++i) entries.emplace_back(i, i % 1000);
  const auto tables = read_value_label_tables(
      open_bytes(with_tables(f, f.table("a", entries, std::string(1 << 20, 'x') + '\0'))));
  EXPECT_EQ(tables.at(0).entries.back().text.size(), (1 << 20) - 535);
  EXPECT_EQ(tables[0].texts->size(), (1 << 20) + 1);
}

TEST(DtaValueLabels, FindsTheLayoutOfTheFirstReleases) {
  // The oldest layout has a 2-byte count, a 10-byte name, 2-byte values and then 8-byte texts.
  // "12345678" fills its field, so it has to be read without a terminator.
  const FileBuilder first{105, true}, second{108};
  const std::string oldest = first.number(2, 2) + padded("b", 10) + first.number(32'767, 2) +
                             first.number(-2, 2) + padded("\xE9", 8) + "12345678" +
                             first.number(0, 2) + padded("empty", 10);
  const auto later = [](const FileBuilder& f, std::size_t width) {
    return f.table("a", {{1, 0}}, "one\0"s, width) + f.table("ninebytes", {}, "", width);
  };
  // Padding after the last table must neither become a table nor mislead the choice of layout,
  // whether it is absent, short or longer than 64 KiB.
  for (const std::string& padding : {""s, padded("", 5), padded("", 70'000)}) {
    EXPECT_THAT(tables_of(with_tables(first, padding)), ElementsAre());
    const std::string old_file = with_tables(first, oldest + padding);
    EXPECT_THAT(tables_of(old_file), ElementsAre("b: 32767=é -2=12345678", "empty:"));
    EXPECT_THAT(read_all(open_bytes(old_file), projection({1})).tables, ElementsAre());
    // The release alone does not settle the layout: 105 also occurs with 33-byte names, and 108
    // with 9 or 33. The name "ninebytes" fills the narrower field to its last byte.
    for (const auto& [f, width] : {std::pair(first, 33), {second, 9}, {second, 33}}) {
      EXPECT_THAT(tables_of(with_tables(f, later(f, width) + padding)),
                  ElementsAre("a: 1=one", "ninebytes:"));
    }
  }
  // The size of the same file without tables is where the tables start, so offset counts from
  // there.
  const auto cut_short = [](const FileBuilder& f, const std::string& rest, std::string_view context,
                            std::size_t offset) {
    return std::pair(with_tables(f, rest),
                     fmt::format("I/O error while reading {} at byte offset {}: UnexpectedEof",
                                 context, with_tables(f, "").size() + offset));
  };
  // The first table needs 32 bytes and gets 31, and the error names offset 12, where its values
  // begin after count and name. In the second, 4 + 9 + 3 bytes precede the payload. The third ends
  // after two bytes of a 4-byte length.
  expect_read_errors({
      cut_short(first, oldest.substr(0, 31), "legacy value-label table", 12),
      cut_short(second, later(second, 9).substr(0, 30), "value-label table payload", 16),
      cut_short(FileBuilder{114}, "\0\1"s, "value-label table length", 2),
  });
}

// The count is refused as the limit that it breaks, in the tagged layout and in the one before,
// naming the table as read, quoted so that the message stays one line.
TEST(DtaValueLabels, RefusesATableOfMoreEntriesThanAFileHolds) {
  for (const FileBuilder& f : {FileBuilder{114}, FileBuilder{118}}) {
    std::string table = f.table("tab\nq", {{1, 0}}, "x\0"s);
    // Before the entry count come the 4-byte length, the name and 3 bytes of padding, and in a
    // tagged file the 5 characters of <lbl> as well. Only the count is changed, so the limit has
    // to be checked before the count is compared with the payload size.
    const std::size_t counts = f.tagged() ? 5 + 4 + f.name_width() + 3 : 4 + f.name_width() + 3;
    table.replace(counts, 4, f.number(65'537, 4));
    expect_read_errors({{with_tables(f, table),
                         R"(value-label table "tab\nq" has 65537 entries; maximum is 65536)"}});
  }
}

TEST(DtaValueLabels, RefusesDamagedTablesWhetherOrNotTheyAreWanted) {
  const FileBuilder f;
  const std::string empty = with_tables(f, "");
  // The count lies 5 + 4 + 129 + 3 = 141 bytes after the start of the table: tag, length, name and
  // padding.
  const std::size_t table = empty.find("</value_labels>"), counts = table + 141;
  const std::string good = with_tables(f, f.table("a", {{1, 0}}, "x\0"s));
  const auto with_number = [&](std::size_t at, int n) { return patched(good, at, f.number(n, 4)); };
  const auto with_offsets = [&](int first, int second, const std::string& text) {
    return with_tables(f, f.table("a", {{1, first}, {2, second}}, text));
  };
  const auto negative = [](std::string_view what, std::size_t at) {
    return fmt::format("negative {} value -1 in value-label table at byte offset {}", what, at);
  };
  const auto declares = [&](int declared, int expected) {
    return fmt::format("value-label table at byte offset {} declares {} payload bytes, expected {}",
                       table, declared, expected);
  };
  // The offsets follow the two 4-byte counts, so that of entry 1 is at counts + 12.
  const auto bad_offset = [&](std::size_t entry, int offset) {
    return fmt::format(
        "value-label entry {} at byte offset {} has invalid text offset {} for a "
        "5-byte text block",
        entry, counts + 8 + 4 * entry, offset);
  };
  const auto at = [](std::string_view what, std::size_t offset) {
    return fmt::format("{} at byte offset {}", what, offset);
  };
  // The good payload is 8 bytes of counts, 8 for one entry and 2 of text, hence 18, while a
  // declared 7 cannot even hold the counts. An offset may not point inside a character, so 3 is
  // refused within the 4-byte emoji, but stray continuation bytes that belong to no valid
  // character are accepted. With two entries the text starts at counts + 24.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with_number(table + 5, -1), negative("table length", table + 5)},
      {with_number(counts, -1), negative("entry count", counts)},
      {with_number(counts + 4, -1), negative("text length", counts + 4)},
      {with_number(table + 5, 7), declares(7, 8)},
      {with_number(table + 5, 19), declares(19, 18)},
      {with_number(counts, 65'537), R"(value-label table "a" has 65537 entries; maximum is 65536)"},
      {patched(good, table + 9, std::string(129, 'n')),
       at("unterminated value-label table name", table + 9)},
      {with_offsets(0, 5, "😀\0"s), bad_offset(1, 5)},
      {with_offsets(-1, 1, "😀\0"s), bad_offset(0, -1)},
      {with_offsets(3, 9, "😀\0"s), bad_offset(0, 3)},
      {with_offsets(1, 3, "\xE2\x82x\x80\0"s), "(no error)"},
      {with_offsets(0, 2, "a\0b"s), at("unterminated value-label text", counts + 26)},
      {with_offsets(1, 0, "ab"), at("unterminated value-label text", counts + 25)},
      {patched(good, counts + 18, "?"), at("expected </lbl>", counts + 18)},
      {patched(good, table, "?"), at("expected </value_labels>", table)},
      {patched(empty, table + 15, "?"), at("expected </stata_dta>", table + 15)},
      {with_tables(f, "</value_labels>"),
       fmt::format("section dta_data_close has map offset {}, expected {}", table + 30,
                   table + 15)},
  };
  expect_read_errors(cases);
  // Variable 0 uses "b", so the damaged table "a" is not wanted here, yet it must give the same
  // messages.
  expect_read_errors(cases, projection({0}));
}

}  // namespace
}  // namespace quarvel::testing
