/*
 * Checks the reading of observation cells and strL records from .dta files. A FileBuilder makes
 * each synthetic file in memory, a test may damage it at a chosen offset, and the opened reader
 * yields either lists of texts by column or the message of the failure. Small files have their
 * expected texts written out, while LargeFile records them as it writes its random cells. Several
 * tests repeat one read with different thread counts and hold all of them to the same cells or the
 * same error.
 */
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <tuple>

#include "core/dta/read/input.h"
#include "core/dta/read/reading.h"
#include "core/heap_refused.h"

namespace quarvel::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each numeric type with an ordinary value, the cell before its first modern missing value, that
// one, and its last.
FileBuilder boundary_file(int release, bool big_endian) {
  FileBuilder f{release, big_endian, "Survey"};
  // The row is 1 + 2 + 4 + 4 + 8 + 3 = 22 bytes wide, and the frame test further down computes its
  // offsets and overflow cases from that width.
  f.variables = {{"b", "byte", "%8.0g", "yesno", "A byte"},
                 {"i", "int"},
                 {"l", "long"},
                 {"f", "float"},
                 {"d", "double"},
                 {"s", "str3", "%3s"}};
  f.rows = 4;
  // Missing values of a type run from `.` through `.z`, 27 in all, so a byte has 101 to 127 and an
  // int 32741 to 32767. In a float the steps are 0x800 apart, which puts `.z` 26 steps above
  // 0x7F000000, at 0x7F00D000.
  f.data = f.number(-5, 1) + f.number(-300, 2) + f.number(-70'000, 4) + f.real(1.5F) +
           f.real(-2.25) + "abc" +  //
           f.number(100, 1) + f.number(32'740, 2) + f.number(2'147'483'620, 4) + f.real(-0x1p127F) +
           f.real(0x1p333) + "a\0x"s +  //
           f.number(101, 1) + f.number(32'741, 2) + f.number(2'147'483'621, 4) +
           f.number(0x7F00'0000, 4) + f.number(0x7FE0'0000'0000'0000, 8) + "\0yz"s +  //
           f.number(127, 1) + f.number(32'767, 2) + f.number(2'147'483'647, 4) +
           f.number(0x7F00'D000, 4) + f.number(0x7FE0'1A00'0000'0000, 8) + "abc";
  // Offsets 0 and 3 select "no" and "yes". Release 105 gets a name field of 33 bytes here, wider
  // than its 9-byte variable names.
  f.tables = f.table("yesno", {{1, 3}, {2'147'483'621, 0}, {2'147'483'647, 3}}, "no\0yes\0"s,
                     release == 105 ? 33 : 0);
  return f;
}

TEST(DtaData, EveryReleaseAndByteOrderGivesTheSameDataset) {
  const std::string low = number_text(-0x1p127), high = number_text(0x1p333);
  for (const int release : {105, 108, 110, 111, 113, 114, 115, 117, 118, 119}) {
    // Up to release 111 an integer type has `.` alone, held in its highest value, so 101, 32741
    // and 2147483621 are ordinary numbers. Later releases read those as `.` and the highest value
    // as `.z`.
    const bool legacy = release <= 111;
    const std::string last = legacy ? "." : ".z";
    // There is one list per column, top to bottom. Release 105 takes 2^333 as missing, and the
    // third string is empty because its cell starts with a NUL.
    const std::vector<Texts> expected = {
        {"-5", "100", legacy ? "101" : ".", last},
        {"-300", "32740", legacy ? "32741" : ".", last},
        {"-70000", "2147483620", legacy ? "2147483621" : ".", last},
        {"1.5", low, ".", last},
        {"-2.25", release == 105 ? "." : high, ".", last},
        {"abc", "a", "", "abc"}};
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE(fmt::format("release {}, big-endian {}", release, big_endian));
      const auto reader = open_bytes(boundary_file(release, big_endian).bytes());
      const dta::DtaVariable& first = reader.metadata.variables.at(0);
      EXPECT_EQ(reader.metadata.release, release);
      EXPECT_THAT((Texts{reader.metadata.label, first.name, first.format, first.label}),
                  ElementsAre("Survey", "b", "%8.0g", "A byte"));
      EXPECT_EQ(read_all(reader).columns, expected);

      const ReadResult compact = read_all(reader, {std::nullopt, {}, 1, true});
      EXPECT_EQ(compact.columns, expected);
      // Counts come for `b`, `i`, `l` and `f`; the double and the string have none. The float is
      // missing in the last two rows whatever the release, while the integers lose one of their
      // two missing cells in the legacy group.
      const int integers = legacy ? 1 : 2;
      EXPECT_THAT(compact.missing_counts, ElementsAre(integers, integers, integers, 2));
      EXPECT_THAT(compact.tables, ElementsAre(legacy ? "yesno: 1=yes 2147483621=no .=yes"
                                                     : "yesno: 1=yes .=no .z=yes"));
    }
  }
}

TEST(DtaData, ShiftsDatesAndCountsNansAsMissing) {
  FileBuilder f;
  f.variables = {
      {"day", "int", "%td"}, {"at", "double", "%tc"}, {"left", "int", "%-td"}, {"odd", "float"}};
  f.rows = 2;
  // Stata counts from 1960 and the result from 1970, which is 3653 days later. Day 3654 thus
  // becomes 1, and 315,619,201,500 ms less 3653 * 86,400,000 leaves 1,500 ms, read as 1.5 seconds.
  // The `%-td` column keeps its number.
  f.data = f.number(3654, 2) + f.real(315'619'201'500.0) + f.number(3654, 2) +
           f.number(0x7FC0'0000, 4) +  //
           f.number(32'742, 2) + f.number(0x7FE0'0200'0000'0000, 8) + f.number(0, 2) +
           f.number(0x7F80'0000, 4);
  const auto reader = open_bytes(f.bytes());
  EXPECT_EQ(read_all(reader).columns,
            (std::vector<Texts>{{"1", ".a"}, {"1.5", ".b"}, {"3654", "0"}, {"nan", "inf"}}));
  // The NaN in `odd` counts as missing and the infinity does not. The `%tc` column is a double, so
  // it has no entry here.
  EXPECT_THAT(read_all(reader, {std::nullopt, {}, 1, true}).missing_counts, ElementsAre(1, 0, 1));
}

TEST(DtaData, SelectsColumnsAndRows) {
  const auto reader = open_bytes(boundary_file(118, false).bytes());
  // Columns come back in the order asked for and may repeat. The row range is a first row, counted
  // from 0, and a number of rows.
  EXPECT_EQ(read_all(reader, {std::vector{5U, 1U, 5U}, {1, 2}}).columns,
            (std::vector<Texts>{{"a", ""}, {"32740", "."}}));
  // A range that runs past the end is cut to the rows left, and one that starts past the end gives
  // columns without cells, not an error. With no columns selected, the result still reports the 4
  // rows.
  EXPECT_EQ(read_all(reader, {std::vector{0U}, {3, 9}}).columns, std::vector<Texts>{{".z"}});
  EXPECT_EQ(read_all(reader, {std::nullopt, {14, std::nullopt}}).columns, std::vector<Texts>(6));
  EXPECT_EQ(read_all(reader, projection({})).rows, 4);
  EXPECT_EQ(error_of([&] {
              read_all(reader, projection({0, 6}));
            }),
            "column index 6 is out of bounds for 6 variables");
}

TEST(DtaData, DecodesStringCellsInEachEncoding) {
  FileBuilder f;
  f.variables = {{"s", "str8"}, {"t", "str1"}};
  f.rows = 3;
  // A row is 9 bytes, 8 for `s` and 1 for `t`. The first row splits the two bytes of é between the
  // cells, so decoding past a cell's edge would join them. The second hides bytes that are no
  // UTF-8 behind a NUL, and the third starts with two stray continuation bytes.
  f.data =
      "1234567\xC3"
      "\xA9"s +
      "\xC3\xA9\0\xFF\xFF\xFF\xFF\xFF"
      "x"s +
      "\x80\x81\0     "
      "\0"s;
  const auto texts = [&](dta::TextEncoding encoding) {
    return read_all(open_bytes(f.bytes(), encoding)).columns;
  };
  EXPECT_EQ(texts(dta::TextEncoding::Utf8),
            (std::vector<Texts>{{"1234567\uFFFD", "é", "\uFFFD\uFFFD"}, {"\uFFFD", "x", ""}}));
  // Windows-1252 assigns no character to 0x81, which comes through as U+0081, while 0x80 is the
  // euro sign. Latin-1 maps both bytes to the code points of the same number.
  EXPECT_THAT(texts(dta::TextEncoding::Windows1252)[0], ElementsAre("1234567Ã", "Ã©", "€\u0081"));
  EXPECT_EQ(texts(dta::TextEncoding::Latin1)[0][2], "\u0080\u0081");
}

// Many blocks of random cells, in runs of one type and mixed, with the values that they hold.
struct LargeFile {
  FileBuilder file;
  std::vector<Texts> columns;
  std::vector<int> missing_counts;

  LargeFile(int release, bool big_endian, bool with_strl) : file{release, big_endian} {
    // The 19 byte columns make a long run of one type, after which types change from column to
    // column. A row takes 270 bytes, or 278 with the strL.
    Texts types(19, "byte");
    types.insert(types.end(), {"int", "int", "byte", "int", "int", "long", "float", "long", "str9",
                               "double", "double", "str200", "byte", "long"});
    if (with_strl) types.emplace_back("strL");
    file.rows = 8'003;
    for (const std::string& type : types) file.variables.push_back({"v", type});
    columns.resize(types.size());
    // The fixed seed makes each run draw the same cells. Changing the types or the row count
    // changes the values that follow.
    std::mt19937 random(1);
    for (std::uint64_t row = 0; row < file.rows; ++row) {
      for (std::size_t i = 0; i < types.size(); ++i) add_cell(i, row, random() % 102);
    }
    // Strings, strLs and doubles are left out, as a compact read gives no count for them. The int,
    // long and float columns hold no missing cell and add a 0.
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i].starts_with("str") || types[i] == "double") continue;
      missing_counts.push_back(static_cast<int>(std::ranges::count(columns[i], ".")));
    }
  }

  // Appends one cell to the file and its expected text to `columns`. Calls must therefore follow
  // the file's order, row by row and column by column within a row.
  void add_cell(std::size_t column, std::uint64_t row, std::uint64_t value) {
    const std::string& type = file.variables[column].type;
    // Values are at most 101, so the product stays at or below 30,300, under the first missing int
    // at 32,741.
    if (type == "int" || type == "long") value *= 300;
    // New texts in every block, and only in some.
    if (type == "str9") value += row;
    if (type == "str200") value += row / 3'000 * 50;
    // Rows 0 to 99 point at records of their own. Later rows do so for values under 50, and for 50
    // to 101 they point back at records 0 to 51, which those first rows have written, so no
    // pointer dangles.
    if (type == "strL") value = value < 50 || row < 100 ? row : value - 50;
    const std::string text = std::to_string(value);
    columns[column].push_back(type == "byte" && value == 101 ? "." : text);
    if (type == "strL") {
      const auto variable = static_cast<std::uint32_t>(column + 1);
      // Observations in a key count from 1. The record is written just where the row owns it: a
      // row that points back is at least 100 and its target at most 51, so no key is written
      // twice.
      file.data += file.pointer(variable, value + 1);
      if (value == row) file.strls += file.gso(variable, row + 1, text);
    } else if (type.starts_with("str")) {
      file.data += padded(text, std::stoul(type.substr(3)));
    } else if (type == "float" || type == "double") {
      file.data += type == "float" ? file.real(static_cast<float>(value))
                                   : file.real(static_cast<double>(value));
    } else {
      file.data += file.number(value, type == "byte" ? 1 : type == "int" ? 2 : 4);
    }
  }
};

TEST(DtaData, AnyNumberOfThreadsGivesTheSameCells) {
  for (const LargeFile& large : {LargeFile(118, false, false), LargeFile(119, true, true)}) {
    const auto reader = open_bytes(large.file.bytes());
    for (const std::size_t threads : {1, 2, 0, 64}) {
      // The read with 2 threads is the one without compact columns, and it must leave the missing
      // counts empty.
      const bool compact = threads != 2;
      const ReadResult result = read_all(reader, {std::nullopt, {}, threads, compact});
      // EXPECT_TRUE keeps a mismatch from printing both sets of columns with their 8,003 rows.
      EXPECT_TRUE(result.columns == large.columns) << threads << " threads";
      EXPECT_EQ(result.missing_counts, compact ? large.missing_counts : std::vector<int>{});
    }
    // The selection is out of file order and mixes a long, four bytes and a str9, over rows 1001
    // to 6000, so the range starts and stops away from the ends of the file.
    const std::vector picked{32U, 17U, 3U, 4U, 9U, 27U};
    const ReadResult part = read_all(reader, {picked, {1'001, 5'000}, 3, true});
    for (std::size_t i = 0; i < picked.size(); ++i) {
      const auto first = large.columns[picked[i]].begin() + 1'001;
      EXPECT_TRUE(part.columns.at(i) == Texts(first, first + 5'000)) << picked[i];
    }
  }
}

// Workers that run short at any point of a block hand it back, and the read gives the same cells.
TEST(DtaData, BlocksOfWorkersThatRunOutOfMemoryAreReadByOthers) {
  const LargeFile large(119, true, true);
  const auto reader = open_bytes(large.file.bytes());
  // A worker that runs at all is refused its first block at a period of 1; at longer periods it
  // may finish before the count comes round, so the refusals are counted over all of them.
  std::size_t refusals = 0;
  for (const std::size_t period : {1, 3, 17}) {
    ReadResult result;
    {
      // This object is gone before the comparisons below run, so its count has to be added up
      // inside the scope.
      const HeapRefusedElsewhere refused(period);
      // Until a worker has been refused, the calling thread gives the workers a moment before each
      // block that it claims, so that on a busy machine it does not read every block itself first.
      const auto give_way = [&] {
        if (refused.refusals() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      };
      result = read_all(reader, {std::nullopt, {}, 8, true}, give_way);
      refusals += refused.refusals();
    }
    EXPECT_TRUE(result.columns == large.columns) << "every " << period;
    EXPECT_EQ(result.missing_counts, large.missing_counts) << "every " << period;
  }
  EXPECT_GT(refusals, 0U);
}

TEST(DtaData, ABadPointerInALateBlockEndsTheRead) {
  FileBuilder f = LargeFile(118, false, true).file;
  // The strL is the last column, so the final 8 bytes of the data are the last row's pointer.
  // Variable 1 is a byte column, which makes the key (1, 1) invalid rather than dangling.
  f.data.replace(f.data.size() - 8, 8, f.pointer(1, 1));
  const std::string bytes = f.bytes();
  for (const std::size_t threads : {1, 4}) {
    EXPECT_EQ(
        read_error(bytes, {std::nullopt, {}, threads}),
        fmt::format("invalid strL pointer (1, 1) at byte offset {}", bytes.find("</data>") - 8));
  }
}

TEST(DtaData, AnInterruptAtAnyPollEndsTheRead) {
  const auto reader = open_bytes(LargeFile(118, false, true).file.bytes());
  for (const std::size_t threads : {1, 4}) {
    int stop_at = 1;
    // Each pass interrupts one poll later than the one before. The loop ends when a read makes
    // fewer polls than `stop_at` and so runs to its end undisturbed.
    for (;; ++stop_at) {
      int polls = 0;
      MemorySink sink;
      const std::string outcome = error_of([&] {
        read_dta_data(reader, {std::nullopt, {}, threads}, sink, interrupt_at_poll(stop_at, polls));
      });
      EXPECT_EQ(outcome, polls < stop_at ? "(no error)" : INTERRUPTED);
      if (polls < stop_at) break;
    }
    // `stop_at` - 1 passes were interrupted, which asks for at least 16 with one thread and 5 with
    // four. A read that polled just once, at its start, would fail here.
    EXPECT_GT(stop_at, threads == 1 ? 16 : 5);
  }
}

TEST(DtaData, AFileCutAfterOpeningFailsWhereItEnds) {
  const TempFile file(LargeFile(114, false, false).file.bytes());
  const auto reader = dta::open_dta(file.path());
  // Header and descriptors take 6,683 bytes and a row 270, so the cut falls inside row 2567. The
  // file was whole when it was opened, which leaves the shortfall to the reading of the rows. With
  // 8 threads the error must still name the end of the file, not the start of some later block.
  std::filesystem::resize_file(file.path(), 700'000);
  for (const std::size_t threads : {1, 8}) {
    EXPECT_EQ(error_of([&] {
                read_all(reader, {std::nullopt, {}, threads});
              }),
              "I/O error while reading observation rows at byte offset 700000: UnexpectedEof")
        << threads << " threads";
  }
}

TEST(DtaData, ReadsRowsWiderThanAnyBlock) {
  FileBuilder f;
  // A row is 4,200 * 2,045 + 2 + 8 = 8,589,010 bytes. Column indexes count from 0 and strL keys
  // from 1, so `l` is column 4201 here and variable 4202 in its pointers.
  f.variables.assign(4'200, {"s", "str2045"});
  f.variables.insert(f.variables.end(), {{"n", "int"}, {"l", "strL"}});
  f.rows = 2;
  for (const char letter : {'a', 'b'}) {
    f.data += std::string(4'200 * 2'045, letter) + f.number(letter, 2) + f.pointer(4'202, 1);
  }
  f.strls = f.gso(4'202, 1, "long");
  EXPECT_EQ(
      read_all(open_bytes(f.bytes()), projection({4'201, 4'200, 7})).columns,
      (std::vector<Texts>{
          {"long", "long"}, {"97", "98"}, {std::string(2'045, 'a'), std::string(2'045, 'b')}}));
}

TEST(DtaData, ChecksTheFrameOfTheDataBeforeAllocating) {
  FileBuilder f = boundary_file(118, false);
  const std::string good = f.bytes();
  const std::size_t data = good.find("<data>"), strls = good.find("<strls>");
  // The row count lies at byte 79 of a release 118 header. Patching it leaves the data as it is,
  // so `</data>` is looked for 22 bytes further on for each row claimed.
  const auto claiming = [&](std::uint64_t rows) { return patched(good, 79, f.number(rows, 8)); };
  // UINT64_MAX rows overflow when multiplied by 22. A 22nd of that gives UINT64_MAX - 15, which
  // fits, and overflows once the start of the data is added. A billion rows overflow nothing and
  // fail at the place of the closing tag. With 0 rows and the tag moved up, the section ends 13
  // bytes after its start, against the map.
  expect_read_errors({
      {patched(good, data, "?"), fmt::format("expected <data> at byte offset {}", data)},
      {claiming(3), fmt::format("expected </data> at byte offset {}", data + 6 + 66)},
      {claiming(1'000'000'000),
       fmt::format("I/O error while reading </data> at byte offset {}: UnexpectedEof",
                   data + 6 + 22'000'000'000)},
      {claiming(UINT64_MAX), "integer overflow while calculating observation data length"},
      {claiming(UINT64_MAX / 22), "integer overflow while calculating data close offset"},
      {patched(claiming(0), data + 6, "</data>"),
       fmt::format("section strls has map offset {}, expected {}", strls, data + 13)},
      {patched(good, strls, "?"), fmt::format("expected <strls> at byte offset {}", strls)},
      {patched(good, strls + 7, "?"),
       fmt::format("expected </strls> at byte offset {}", strls + 7)},
  });
}

TEST(DtaData, CallsAFailedAllocationWhatItIs) {
  support::RawArray<std::byte> buffer;
  // This is one byte more than PTRDIFF_MAX, so the failure does not depend on how much memory is
  // free.
  const std::size_t beyond_any_block = std::size_t{PTRDIFF_MAX} + 1;
  EXPECT_EQ(error_of([&] { dta::read_buffer(buffer, beyond_any_block); }),
            fmt::format("could not allocate {} bytes for a file read buffer", beyond_any_block));
}

FileBuilder strl_file(int release, bool big_endian) {
  FileBuilder f{release, big_endian};
  f.variables = {{"n", "byte"}, {"a", "strL"}, {"b", "strL"}};
  f.rows = 3;
  // Column `a` has records of its own in rows 1 and 3 and the empty pointer (0, 0) in row 2.
  // Column `b` uses record (3, 1) twice and borrows (2, 1) from `a` in row 2.
  f.data = "\1"s + f.pointer(2, 1) + f.pointer(3, 1) + "\2" + f.pointer(0, 0) + f.pointer(2, 1) +
           "\3" + f.pointer(2, 3) + f.pointer(3, 1);
  // The records stand in another order than the pointers to them. The two of type 130 end with a
  // NUL, as they must, and the first of these has junk after an earlier one.
  f.strls =
      f.gso(3, 1, "x\xC3\xA9y") + f.gso(2, 1, "one\0junk\0"s, 130) + f.gso(2, 3, "\xE9\0"s, 130);
  return f;
}

// Binary content that is a text of the file's encoding reads as one, and any text ends at its first
// NUL.
TEST(DtaStrl, ResolvesPointersAcrossRowsAndColumns) {
  for (const int release : {117, 118, 119}) {
    for (const bool big_endian : {false, true}) {
      const auto reader = open_bytes(strl_file(release, big_endian).bytes());
      // Release 117 decodes as Windows-1252, so the two UTF-8 bytes of é become two characters and
      // a lone 0xE9 is é. In UTF-8 the lone byte is replaced, not refused, because its record is
      // of type 130.
      const std::string binary = release == 117 ? "xÃ©y" : "xéy";
      EXPECT_EQ(read_all(reader, projection({1, 2})).columns,
                (std::vector<Texts>{{"one", "", release == 117 ? "é" : "\uFFFD"},
                                    {binary, "one", binary}}));
      // Row 1 of `b` resolves to a record keyed to `a`, although `a` is not selected.
      EXPECT_EQ(read_all(reader, {std::vector{2U}, {1, 1}}).columns, std::vector<Texts>{{"one"}});
    }
  }
}

// A shortage gives its size and the column: of the texts of two long strLs, which take a block too
// many, and of the pointers of many rows, one for each, which outgrow the blocks allowed first.
TEST(DtaStrl, AShortageSaysHowManyBytesAndForWhichVariable) {
  constexpr std::size_t TEXT_BYTES = 300'000, ROWS = 300'000;
  FileBuilder texts{118, false};
  texts.variables = {{"notes", "strL"}};
  texts.rows = 2;
  texts.data = texts.pointer(1, 1) + texts.pointer(1, 2);
  texts.strls =
      texts.gso(1, 1, std::string(TEXT_BYTES, 'x')) + texts.gso(1, 2, std::string(TEXT_BYTES, 'y'));
  FileBuilder pointers{118, false};
  pointers.variables = {{"notes", "strL"}};
  pointers.rows = ROWS;
  for (std::size_t row = 0; row < ROWS; ++row) pointers.data += pointers.pointer(0, 0);
  // The first limit, 450,000 bytes, lies between one text and the 600,000 of both together. The
  // second is 300,000 * 8 = 2,400,000 bytes, the same size that the message gives.
  const struct {
    FileBuilder file;
    std::size_t allowed;
    std::string expected;
  } cases[] = {
      {texts, TEXT_BYTES + TEXT_BYTES / 2,
       fmt::format("could not allocate {} bytes for the strLs of variable \"notes\"",
                   2 * TEXT_BYTES)},
      {pointers, ROWS * sizeof(std::uint64_t),
       fmt::format("could not allocate {} bytes for the strL pointers of variable \"notes\"",
                   ROWS * sizeof(std::uint64_t))},
  };
  for (const auto& [file, allowed, expected] : cases) {
    // The file is built before the limit takes hold, so the builder's own allocations do not run
    // into it.
    const std::string bytes = file.bytes();
    const support::RefusedBlocks refused(allowed);
    EXPECT_EQ(read_error(bytes), expected);
  }
}

TEST(DtaStrl, RefusesBadPointersAndRecords) {
  const FileBuilder f = strl_file(118, false);
  // `cell` skips the 6 bytes of `<data>` and the byte column to reach the first pointer. `end` is
  // where a record added by with_record starts.
  const std::size_t cell = f.bytes().find("<data>") + 7, end = f.bytes().find("</strls>");
  const auto pointing = [&](int v, int o) { return patched(f.bytes(), cell, f.pointer(v, o)); };
  const auto with_record = [&](const std::string& record) {
    FileBuilder longer = f;
    longer.strls += record;
    return longer.bytes();
  };
  // Within an added record the type is at 3 + 4 + 8 = 15 bytes and the content at 20, which gives
  // the offsets below.
  const auto at = [](std::string_view what, std::size_t offset, std::string_view rest = "") {
    return fmt::format("{} at byte offset {}{}", what, offset, rest);
  };
  // Key (2, 2) is in range but has no record, so it is dangling and reported without an offset. Of
  // the two truncated contents, 3 bytes would fit in the file, and the 1 available is counted up
  // to `</strls>`. 999 bytes would not, and the 49 run to the end of the file: 8 for that tag, 29
  // for the empty value_labels section and 12 for `</stata_dta>`.
  expect_read_errors({
      {pointing(0, 1), at("invalid strL pointer (0, 1)", cell)},
      {pointing(4, 1), at("invalid strL pointer (4, 1)", cell)},
      {pointing(2, 0), at("invalid strL pointer (2, 0)", cell)},
      {pointing(2, 4), at("invalid strL pointer (2, 4)", cell)},
      {pointing(2, 2), "dangling strL pointer (2, 2)"},
      {with_record("G"), at("expected GSO marker", end)},
      {with_record(f.gso(2, 2, "", 7)), at("unsupported GSO type 7", end + 15)},
      {with_record(f.gso(1, 2, "")), at("invalid GSO key (1, 2)", end)},
      {with_record(f.gso(2, 3, "")), at("duplicate GSO key (2, 3)", end)},
      {with_record(f.gso(2, 2, "", 130)),
       at("type-130 GSO payload", end + 20, " is not NUL-terminated")},
      {with_record(f.gso(2, 2, "x", 130)),
       at("type-130 GSO payload", end + 20, " is not NUL-terminated")},
      {with_record(f.gso(2, 2, "abc").substr(0, 21)),
       at("truncated GSO content", end + 20, ": needed 3 bytes, only 1 available")},
      {with_record(f.gso(2, 2, padded("", 999)).substr(0, 20)),
       at("truncated GSO content", end + 20, ": needed 999 bytes, only 49 available")},
  });
  // A broken record goes unnoticed when no strL is selected. With one selected the records are
  // checked even for a range of no rows.
  EXPECT_EQ(read_error(with_record("G"), projection({0})), "(no error)");
  EXPECT_THAT(read_error(with_record("G"), {std::nullopt, {0, 0}}), StartsWith("expected GSO"));
}

// R holds no NUL in a string, and would not get back the bytes of invalid UTF-8. The earliest row
// with such content is named, though its record may come later in the file.
TEST(DtaStrl, RefusesBinaryContentThatIsNoTextUnlessTheVariableIsLeftOut) {
  const auto file = [](int release, const std::string& content) {
    FileBuilder f{release};
    f.variables = {{"a", "strL"}, {"doc", "strL"}};
    f.rows = 3;
    // Row 2 points at (2, 3) and row 3 at (2, 2), while the records come the other way round.
    // Naming the row of the first bad record would give row 3.
    f.data = f.pointer(0, 0) + f.pointer(0, 0) + f.pointer(0, 0) + f.pointer(2, 3) +
             f.pointer(0, 0) + f.pointer(2, 2);
    f.strls = f.gso(2, 2, content) + f.gso(2, 3, content);
    return f.bytes();
  };
  const std::string refusal =
      "strL variable \"doc\" holds binary content in row 2, which cannot be read as text; leave "
      "the variable out to read the others";
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  // A NUL is refused in both encodings. The byte 0xFF is ÿ in Windows-1252 and passes in release
  // 117, but it is not valid UTF-8; in release 118 the same letter passes as C3 BF.
  for (const auto& [release, content, outcome] :
       std::vector<std::tuple<int, std::string, std::string>>{
           {118, png, refusal},
           {118, "\xFF", refusal},
           {118, "a\0"s, refusal},
           {117, "a\0"s, refusal},
           {117, "\xFF", "(no error)"},
           {118, "\xC3\xBF", "(no error)"},
       }) {
    EXPECT_EQ(read_error(file(release, content)), outcome) << release << " " << content;
    EXPECT_EQ(read_error(file(release, content), projection({0})), "(no error)");
  }
  EXPECT_EQ(read_all(open_bytes(file(117, "\xFF")), projection({1})).columns,
            (std::vector<Texts>{{"", "ÿ", "ÿ"}}));
  // The message counts rows from 1 at the start of the file, not of the range, so a range that
  // skips one row still names row 2.
  EXPECT_EQ(read_error(file(118, png), {std::nullopt, {1, 2}}), refusal);
  EXPECT_EQ(read_error(file(118, png), {std::nullopt, {2, 1}}),
            "strL variable \"doc\" holds binary content in row 3, which cannot be read as text; "
            "leave the variable out to read the others");
}

// Rows that the threads share out point back at a few records, in an order of their own.
TEST(DtaStrl, ManyRowsGetTheSameTextsAndTheFirstDanglingPointerOnAnyThreads) {
  FileBuilder f{118, false};
  f.variables = {{"s", "strL"}};
  f.rows = 200'000;
  Texts expected;
  for (std::uint64_t row = 0; row < f.rows; ++row) {
    // 7,919 leaves 2 when divided by 3, so from row 3 on the records repeat as 0, 2, 1, unlike the
    // 0, 1, 2 of the first three rows.
    const std::uint64_t record = row < 3 ? row : (row * 7'919) % 3;
    f.data += f.pointer(1, record + 1);
    expected.push_back(record == 2 ? "" : std::to_string(record % 2));
  }
  f.strls = f.gso(1, 3, "") + f.gso(1, 2, "1") + f.gso(1, 1, "0");
  for (const std::size_t threads : {1, 3, 8}) {
    EXPECT_EQ(read_all(open_bytes(f.bytes()), {std::nullopt, {}, threads}).columns,
              std::vector<Texts>{expected});
  }
  const std::size_t data = f.bytes().find("<data>") + 6;
  std::string dangling = f.bytes();
  // A row is one 8-byte pointer. Both bad rows stay in the file, so the read must name the earlier
  // one, with key (1, 120001), even if a thread meets row 190,000 sooner.
  for (const std::uint64_t row : {190'000, 120'000}) {
    dangling = patched(dangling, data + 8 * row, f.pointer(1, row + 1));
  }
  for (const std::size_t threads : {1, 8}) {
    EXPECT_EQ(read_error(dangling, {std::nullopt, {}, threads}),
              "dangling strL pointer (1, 120001)");
  }
}

TEST(DtaCorpus, EveryFileReadsAlikeCompactOrNot) {
  const auto folder = corpus_folder("dta");
  if (!folder) GTEST_SKIP() << "QUARVEL_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    std::string path = entry.path();
    SCOPED_TRACE(path);
    // Declared ahead of the reader, so that it is destroyed after the reader that may be using its
    // file.
    const TempFile unpacked;
    if (path.ends_with(".dta.gz")) {
      ASSERT_EQ(std::system(fmt::format("gzip -dc '{}' > '{}'", path, unpacked.path()).c_str()), 0);
      path = unpacked.path();
    } else if (!path.ends_with(".dta")) {
      continue;
    }
    const auto reader = dta::open_dta(path);
    EXPECT_TRUE(read_all(reader).columns == read_all(reader, {std::nullopt, {}, 0, true}).columns);
    ++files;
  }
  // A folder without any .dta file fails instead of passing with nothing read. Subfolders are not
  // searched.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quarvel::testing
