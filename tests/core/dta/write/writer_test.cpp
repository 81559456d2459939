/*
 * Checks the files that write_dta produces and how it fails. One small file is compared byte for
 * byte with an expected string assembled from the helpers below; the other tests write larger or
 * odder datasets and look at single elements. The failure tests cover a destination in use, a full
 * device, a refused block of memory and an interrupt at each poll in turn.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/dta/write/fixtures.h"
#include "core/support/memory.h"

namespace quarvel::dta::testing {
namespace {

using namespace std::string_literals;
using quarvel::testing::interrupt_at_poll;
using quarvel::testing::INTERRUPTED;

// Pads with NULs up to the fixed width of a field; a longer text would be cut.
std::string field(std::string text, std::size_t width) {
  text.resize(width);
  return text;
}

std::string words(const std::vector<std::uint32_t>& numbers) { return bytes_of(numbers); }
std::string quads(const std::vector<std::uint64_t>& numbers) { return bytes_of(numbers); }

// The length counts both 129-byte names, the value and its closing NUL: 129 + 129 + 1 = 259, plus
// the value.
std::string characteristic(const std::string& target, const std::string& name,
                           const std::string& value) {
  return "<ch>" + words({259 + static_cast<std::uint32_t>(value.size())}) + field(target, 129) +
         field(name, 129) + value + '\0' + "</ch>";
}

// The stored length includes the closing NUL, so "long" is written with 5.
std::string gso(std::uint32_t variable, std::uint64_t observation, const std::string& text) {
  return "GSO" + words({variable}) + quads({observation}) + "\x82" +
         words({static_cast<std::uint32_t>(text.size()) + 1}) + text + '\0';
}

TEST(DtaWriter, WritesTheBytesWorkedOutByHand) {
  const double numbers[] = {7, stata::tagged_na_from_code(2), -1};
  const columns::DictStringStorage short_texts = dictionary_of({"ab", "", "c"});
  const columns::DictStringStorage first_strl = dictionary_of({"", "long", "long"});
  const columns::DictStringStorage second_strl = dictionary_of({"long", "other", "long"});
  // Out of order and with key 3 twice on purpose. The file has them sorted as -1, 3, 3, and then
  // the missing value, with "A" still before "D" and both kept.
  const RegistryTable table{"codes", {{{3}, "A"}, {{0, 2}, "B"}, {{-1}, ""}, {{3}, "D"}}};
  // The last column is fetched through a reader and the others are read directly, so both ways of
  // supplying values end up in the same file.
  WriteDataset dataset{3,
                       {numeric_variable("n", stata::NumericKind::Byte, numbers),
                        text_variable("s", stata::DtaStorageType::str(2), &short_texts),
                        text_variable("p", stata::DtaStorageType::strl(), &first_strl),
                        text_variable("q", stata::DtaStorageType::strl(), fetched(second_strl))},
                       "Title",
                       "29 Dec 2026 10:00",
                       {{{5, "five"}, {2, "two"}}, {}}};
  dataset.variables[0].label = "A number";
  dataset.variables[0].value_labels = &table;
  dataset.variables[1].annotations.characteristics = {{"source", "me"}};

  // A strL cell holds the observation above its low 16 bits and the variable within them: 0x1'0004
  // is variable 4, observation 1. A repeated text points back to its first use in the same
  // variable, so row 3 of `p` holds 0x2'0003, yet "long" is stored once for `p` and once for `q`.
  // `note0` holds the highest note number, 5, and not the count. The last offset in the map, 4545,
  // is the size of the file. The timestamp's literal is split because \x11 would otherwise take in
  // the digits after it.
  const std::string expected =
      "<stata_dta><header><release>118</release><byteorder>LSF</byteorder><K>\4\0</K><N>"s +
      quads({3}) +
      "</N><label>\5\0Title</label><timestamp>\x11"
      "29 Dec 2026 10:00</timestamp></header>"s +
      "<map>" +
      quads({0, 163, 286, 327, 864, 895, 1142, 1697, 3016, 4149, 4219, 4310, 4533, 4545}) +
      "</map>" + "<variable_types>" + bytes_of<std::uint16_t>({65530, 2, 32768, 32768}) +
      "</variable_types>" + "<varnames>" + field("n", 129) + field("s", 129) + field("p", 129) +
      field("q", 129) + "</varnames><sortlist>" + field("", 10) + "</sortlist>" + "<formats>" +
      field("%9.0g", 57) + field("%9s", 57) + field("%9s", 57) + field("%9s", 57) +
      "</formats><value_label_names>" + field("codes", 4 * 129) + "</value_label_names>" +
      "<variable_labels>" + field("A number", 4 * 321) + "</variable_labels>" +
      "<characteristics>" + characteristic("_dta", "note0", "5") +
      characteristic("_dta", "note5", "five") + characteristic("_dta", "note2", "two") +
      characteristic("s", "source", "me") + "</characteristics>" + "<data>\7ab" +
      quads({0, 0x1'0004}) + "\x67\0\0"s + quads({0x2'0003, 0x2'0004}) + "\377c\0"s +
      quads({0x2'0003, 0x1'0004}) + "</data>" + "<strls>" + gso(4, 1, "long") + gso(3, 2, "long") +
      gso(4, 2, "other") + "</strls>" + "<value_labels><lbl>" + words({47}) + field("codes", 132) +
      words({4, 7}) + words({0, 1, 3, 5}) + words({0xFFFF'FFFF, 3, 3, 2'147'483'623}) +
      "\0A\0D\0B\0"s + "</lbl></value_labels></stata_dta>";
  EXPECT_EQ(write(dataset).bytes, expected);
}

TEST(DtaWriter, WritesEachTableOnceWhereItIsFirstUsed) {
  const RegistryTable x{"x", {}};
  const RegistryTable y{"y", {}};
  const RegistryTable x_again = x;
  WriteDataset dataset;
  // `x_again` is another object with the name and entries of `x`, so a table has to be recognised
  // by its content and not by its address. The order expected is that of first use, y and then x.
  for (const auto& [name, table] : {std::pair{"a", &y}, {"b", &x}, {"c", &y}, {"d", &x_again}}) {
    dataset.variables.push_back(
        numeric_variable(name, stata::NumericKind::Int, NumericRegionReader()));
    dataset.variables.back().value_labels = table;
  }
  const auto empty_table = [](const char* name) {
    return "<lbl>" + words({8}) + field(name, 132) + words({0, 0}) + "</lbl>";
  };
  EXPECT_EQ(write(dataset).element("value_labels"), empty_table("y") + empty_table("x"));
}

TEST(DtaWriter, TurnsToRelease119At32768Variables) {
  const columns::DictStringStorage text = dictionary_of({"x"});
  std::vector<std::string> names;
  // All names are made before any variable refers to one: variables hold views, and a vector that
  // grows moves its strings.
  for (int i = 0; i < 32'768; ++i) names.push_back(fmt::format("v{}", i));
  WriteDataset dataset{1, {}};
  for (const std::string& name : names) {
    dataset.variables.push_back(text_variable(name, stata::DtaStorageType::strl(), &text));
  }

  const Written wide = write(dataset);
  EXPECT_EQ(wide.element("release"), "119");
  EXPECT_EQ(wide.element("K"), words({32'768}));
  // One 4-byte number for each variable and one more. Release 118 uses 2 bytes, which gives the 10
  // bytes for four variables in the test above.
  EXPECT_EQ(wide.element("sortlist").size(), 4 * 32'769U);
  // The variable now takes the low 24 bits: 0x100'8000 is observation 1 of variable 32768. In
  // release 118 it takes 16, so the cell below is 0x1'7FFF for variable 32767.
  EXPECT_TRUE(wide.element("data").ends_with(quads({0x100'8000})));

  dataset.variables.pop_back();
  const Written narrow = write(dataset);
  EXPECT_EQ(narrow.element("release"), "118");
  EXPECT_TRUE(narrow.element("data").ends_with(quads({0x1'7FFF})));
}

TEST(DtaWriter, ReportsADestinationThatIsTakenOrFull) {
  const double number = 1;
  const WriteDataset dataset{1, {numeric_variable("n", stata::NumericKind::Byte, &number)}};
  const quarvel::testing::TempFile path;
  support::File taken = support::File::create_new(path.path());
  taken.write(support::text_bytes("x"));
  EXPECT_EQ(
      error_of([&] { write_dta(taken, dataset); }),
      "DTA output destination must be empty, positioned at byte zero, and honor seeked writes");

  // Linux fails every write to this device for want of space. The check above has already run when
  // this skips.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "there is no /dev/full";
  support::File full = support::File::create("/dev/full");
  EXPECT_EQ(error_of([&] { write_dta(full, dataset); }),
            "I/O error while writing DTA output: No space left on device (os error 28)");
}

// A full slice of doubles is 65,536 rows; the last one here is smaller, and is allowed.
TEST(DtaWriter, SaysHowLargeASliceOfRowsItCouldNotHave) {
  const std::vector<double> numbers(100'000, 1.5);
  const WriteDataset dataset{numbers.size(),
                             {numeric_variable("x", stata::NumericKind::Double, numbers.data())}};
  // The limit lies between the two slices: 65,536 rows of 8 bytes make 524,288, and the remaining
  // 34,464 rows make 275,712.
  const support::RefusedBlocks refused(300'000);
  EXPECT_EQ(write_error(dataset), "could not allocate 524288 bytes for a slice of encoded rows");
}

TEST(DtaWriter, StopsAtWhicheverPollSeesAnInterrupt) {
  const columns::DictStringStorage texts =
      dictionary_of(std::vector<std::string_view>(20'000, "text"));
  const WriteDataset dataset{texts.rows(),
                             {text_variable("s", stata::DtaStorageType::strl(), &texts)}};
  // A first run without interrupts counts the polls; the loop then interrupts each of them once.
  // Without the assertion, a writer that never polled would pass with nothing tried.
  int polls = 0;
  write(dataset, [&] { ++polls; });
  ASSERT_GT(polls, 4);
  for (int fatal = 1; fatal <= polls; ++fatal) {
    int poll = 0;
    EXPECT_EQ(error_of([&] { write(dataset, interrupt_at_poll(fatal, poll)); }), INTERRUPTED);
  }
}

}  // namespace
}  // namespace quarvel::dta::testing
