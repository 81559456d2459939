/*
 * Checks what is read before the observations: text encodings, headers, section maps and
 * characteristics. A small valid file is built for a release, then patched or cut at a known
 * offset, and the whole message is compared, byte offset included. The offsets follow from the
 * field widths in FileBuilder, so a change to those widths or to the small file moves the numbers
 * expected here. Where a file has more than one fault, the expected message also fixes which check
 * comes first.
 */
#include "core/dta/read/reading.h"

namespace quarvel::testing {
namespace {

using namespace std::string_literals;
using dta::TextEncoding;
using ::testing::ElementsAre;

// Rows are 3 bytes wide. In release 114 the metadata takes 509 bytes and the expansion terminator
// 5, so the 6 bytes of data start at 514.
FileBuilder small_file(int release) {
  FileBuilder f{release};
  f.variables = {{"x", "byte"}, {"y", "str2"}};
  f.rows = 2;
  f.data = "\1ab\2cd";
  return f;
}

TEST(DtaEncoding, NamesIgnoreCaseAndSeparators) {
  // Spaces, hyphens, underscores and case make no difference here. In the refusal below, the tab
  // is shown escaped.
  EXPECT_EQ(dta::parse_text_encoding("U-t_f 8"), TextEncoding::Utf8);
  EXPECT_EQ(dta::parse_text_encoding("CP 1252"), TextEncoding::Windows1252);
  EXPECT_EQ(dta::parse_text_encoding("ISO-8859-1"), TextEncoding::Latin1);
  EXPECT_EQ(error_of([] { dta::parse_text_encoding("Utf\t16"); }),
            "unsupported text encoding \"Utf\\t16\"; supported encodings are UTF-8, Windows-1252, "
            "and ISO-8859-1");
}

// A label ends at its first NUL in every release, whether its field has a width or a length.
TEST(DtaEncoding, TheReleaseDecidesUnlessOneIsAskedFor) {
  const auto label = [](int release, std::optional<TextEncoding> encoding = std::nullopt) {
    return open_bytes(FileBuilder{release, false, "\x80\x9F\0x"s}.bytes(), encoding).metadata.label;
  };
  // The label goes on after its NUL, so an `x` in the result would mean that it was read too far.
  // Release 117 still defaults to Windows-1252, and 118 to UTF-8, in which both bytes are stray.
  // An encoding that is asked for overrides either default.
  EXPECT_EQ(label(115), "€Ÿ");
  EXPECT_EQ(label(115, TextEncoding::Utf8), "\uFFFD\uFFFD");
  EXPECT_EQ(label(117), "€Ÿ");
  EXPECT_EQ(label(118), "\uFFFD\uFFFD");
  EXPECT_EQ(label(119, TextEncoding::Latin1), "\u0080\u009F");
}

TEST(DtaHeader, RefusesWhatIsNoStataFile) {
  const std::string message = "not a valid .dta file: unrecognized format signature";
  // The octal bytes are 117 and 112. Release 117 is written as text within tags, so it is refused
  // as a first byte, and so is 112. At 200 bytes both are longer than a legacy header of 109, so
  // their length is not the cause.
  expect_read_errors({{"", message},
                      {"<stata_dta><header><release", message},
                      {padded("\165", 200), message},
                      {padded("\160", 200), message}});
  EXPECT_EQ(error_of([] { dta::open_dta(TempFile().path()); }),
            "I/O error while opening file at byte offset 0: NotFound");
  // Both paths exist, so they get past the NotFound case and are refused for what they are.
  for (const char* path : {"/", "/dev/null"}) {
    EXPECT_EQ(error_of([&] { dta::open_dta(path); }), "`file` is not a regular file");
  }
}

TEST(DtaHeader, ReportsDamageToALegacyFile) {
  const FileBuilder f = small_file(114);
  const std::string good = f.bytes();
  // The 109 bytes of header are followed by 2 of type codes, 66 of names, 6 of sort list, 98 of
  // formats, 66 of table names and 162 of labels.
  constexpr std::size_t FIELDS = 509;
  // A header cut at byte 50 is reported for its length although its byte order is bad too. Type
  // codes start at byte 109, one per variable, so byte 110 is that of `y`. The pair 2, 7 turns the
  // terminator into a field that claims 7 bytes from offset 514, where just the 6 bytes of data
  // are left.
  expect_read_errors({
      {patched(good, 1, "\3").substr(0, 50),
       "I/O error while reading legacy header at byte offset 50: UnexpectedEof"},
      {patched(good, 1, "\3"), "invalid byte order \"0x03\""},
      {patched(good, 2, "\xAB"), "invalid legacy file type marker 0xab"},
      {patched(good, 6, f.number(-5, 4)), "negative legacy observation count -5"},
      {good.substr(0, 300),
       "truncated legacy fixed metadata sections at byte offset 0: needed 509 bytes, only 300 "
       "available"},
      {patched(good, 110, "\xF5"), "unknown type code 245 for format v114"},
      {patched(small_file(110).bytes(), 109, "c"), "unknown type code 99 for format v110"},
      {good.substr(0, FIELDS + 4),
       "I/O error while reading legacy expansion field at byte offset 509: UnexpectedEof"},
      {patched(good, FIELDS + 1, "\5"),
       "invalid expansion-field terminator length 5 at byte offset 509"},
      {patched(good, FIELDS + 1, f.number(-1, 4)),
       "negative expansion-field length -1 at byte offset 510"},
      {patched(good, FIELDS, "\2\7"),
       "truncated legacy expansion-field payload at byte offset 514: needed 7 bytes, only 6 "
       "available"},
      {good.substr(0, good.size() - 1),
       "truncated legacy observation data at byte offset 514: needed 6 bytes, only 5 available"},
  });
}

// Entries count from 0 and follow the 5 bytes of `<map>`, 8 bytes each. The default FileBuilder is
// little-endian, so `bytes` must be a little-endian file.
std::string with_map_entry(const std::string& bytes, std::size_t entry, std::uint64_t offset) {
  return patched(bytes, bytes.find("<map>") + 5 + 8 * entry, FileBuilder{}.number(offset, 8));
}

TEST(DtaHeader, ReportsDamageToATaggedFile) {
  const std::string good = small_file(118).bytes();
  const auto at = [&](std::string_view tag) { return good.find(tag); };
  // Overwrites the first byte of a tag. The label is passed separately because one of the messages
  // names a section without its brackets.
  const auto spoiled = [&](std::string_view tag, std::string_view label) {
    return std::pair(patched(good, at(tag), "?"),
                     fmt::format("expected {} at byte offset {}", label, at(tag)));
  };
  const auto mismatch = [](std::string_view section, std::size_t first, std::size_t second) {
    return fmt::format("section {} has map offset {}, expected {}", section, first, second);
  };
  // The map is untouched when bytes are cut off or added at the end, so it still ends the file at
  // `good.size()`.
  const auto ends = [&](std::size_t length, std::string_view than) {
    return fmt::format(
        "file of {} bytes is {} than its section map, which ends it at byte offset {}", length,
        than, good.size());
  };
  const auto types = at("<variable_types>"), names = at("<varnames>"), formats = at("<formats>"),
             sortlist = at("<sortlist>");
  // Entry 0 is the start of the file, 1 the map, 2 onwards the sections, and 13 the end of the
  // file. An offset equal to the one before it is already out of order. A cut inside
  // `</stata_dta>` is reported as a truncated tag with 10 of its 12 bytes, a cut at `<data>` as a
  // short file. Byte 83 is halfway through the 8-byte row count at 79, and the bytes FE 07 make
  // 2046, one more than the widest str2045.
  expect_read_errors({
      {patched(good, 28, "116"), "invalid Stata release \"116\""},
      {patched(good, 28, "1\xFF\n"), "invalid Stata release \"1\uFFFD\\n\""},
      {patched(good, 52, "lsf"), "invalid byte order \"lsf\""},
      {good.substr(0, 83),
       "I/O error while reading observation count at byte offset 83: UnexpectedEof"},
      spoiled("</timestamp>", "</timestamp>"),
      spoiled("</variable_types>", "</variable_types>"),
      spoiled("<sortlist>", "<sortlist>"),
      spoiled("</formats>", "formats"),
      spoiled("</characteristics>", "</characteristics>"),
      {with_map_entry(good, 0, 1), mismatch("dta_data", 1, 0)},
      {with_map_entry(good, 1, 1), mismatch("map", 1, at("<map>"))},
      {with_map_entry(good, 2, types + 1), mismatch("variable_types", types, types + 1)},
      {with_map_entry(good, 3, names + 1), mismatch("varnames", names, names + 1)},
      {with_map_entry(good, 4, sortlist + 1), mismatch("varnames", sortlist, sortlist + 1)},
      {with_map_entry(good, 5, formats + 1), mismatch("formats", formats, formats + 1)},
      {with_map_entry(good, 5, sortlist),
       fmt::format("section map is out of order: formats at {0} does not follow byte offset {0}",
                   sortlist)},
      {good + "x", ends(good.size() + 1, "longer")},
      {good.substr(0, at("<data>")), ends(at("<data>"), "shorter")},
      {good.substr(0, good.size() - 2),
       fmt::format("truncated </stata_dta> at byte offset {}: needed 12 bytes, only 10 available",
                   at("</stata_dta>"))},
      // The file is whole, and its map ends it too late.
      {with_map_entry(good, 13, good.size() + 12),
       fmt::format("file of {} bytes is shorter than its section map, which ends it at byte "
                   "offset {}",
                   good.size(), good.size() + 12)},
      {patched(good, types + 16, "\xFE\7"), "unknown type code 2046 for format v118"},
  });
}

TEST(DtaHeader, OnlyRelease117MayLeaveOutTheMapEntryOfTheVariableLabels) {
  // Entry 7 is variable_labels, which follows the file start, the map and five other sections.
  EXPECT_EQ(read_error(with_map_entry(small_file(117).bytes(), 7, 0)), "(no error)");
  EXPECT_THAT(read_error(with_map_entry(small_file(118).bytes(), 7, 0)),
              ::testing::StartsWith("section map is out of order: variable_labels at 0"));
}

TEST(DtaHeader, AnyDamagedByteOrCutGivesDataOrAReadError) {
  for (const int release : {105, 117}) {
    FileBuilder f = small_file(release);
    f.characteristics = f.characteristic("x", "note1", "n\0"s);
    // The name field is 33 bytes in both releases, though variable names in release 105 have 9.
    f.tables = f.table("t", {{1, 0}}, "a\0"s, 33);
    const std::string good = f.bytes();
    for (std::size_t at = 0; at < good.size(); ++at) {
      // Tries 0xFF at each offset and a cut at each length from an empty file up to one byte
      // short. An exception that escapes read_error fails the test; the message that it returns is
      // not compared.
      EXPECT_NO_THROW(read_error(patched(good, at, "\xFF")));
      EXPECT_NO_THROW(read_error(good.substr(0, at)));
    }
  }
}

TEST(DtaCharacteristics, KeepsTheLastValueInTheFirstPlace) {
  for (const int release : {108, 114, 117, 118}) {
    FileBuilder f = small_file(release);
    f.big_endian = true;
    // `b` takes its later value but stays ahead of `note`, which has no number and so is an
    // ordinary characteristic. Notes are ordered by number, so 1 comes before 2 although note2 was
    // met first. `note0`, `note01`, `_lang_c` and the record for `gone`, which is no variable,
    // leave no trace.
    const std::string records[][3] = {{"_dta", "note2", "old"}, {"_dta", "note1", "one\0junk"s},
                                      {"_dta", "note0", "2"},   {"y", "b", "old"},
                                      {"y", "note", ""},        {"y", "note01", "?"},
                                      {"_dta", "_lang_c", "?"}, {"gone", "a", "?"},
                                      {"y", "b", "new"},        {"_dta", "note2", "two"},
                                      {"y", "note9", "nine"}};
    for (const auto& [target, name, value] : records) {
      f.characteristics += f.characteristic(target, name, value);
    }
    if (!f.tagged()) {
      // The 5 bytes of "short" cannot hold two name fields, and the second field is not of type 1.
      // Both have to be passed over without an error.
      f.characteristics += f.expansion_field(1, "short") + f.expansion_field(2, padded("", 99));
    }
    const auto metadata = open_bytes(f.bytes()).metadata;
    const stata::Annotations& y = metadata.variables[1].annotations;
    EXPECT_THAT(metadata.annotations.notes,
                ElementsAre(stata::DtaNote{1, "one"}, stata::DtaNote{2, "two"}));
    EXPECT_THAT(metadata.annotations.characteristics, ElementsAre());
    EXPECT_THAT(y.notes, ElementsAre(stata::DtaNote{9, "nine"}));
    EXPECT_THAT(y.characteristics, ElementsAre(stata::DtaCharacteristic{"b", "new"},
                                               stata::DtaCharacteristic{"note", ""}));
  }
}

TEST(DtaCharacteristics, ReportsBrokenFramingFirstAndThenTheEarliestBadRecord) {
  const FileBuilder f = small_file(117);
  const auto with = [](FileBuilder file, const std::string& records) {
    file.characteristics = records;
    return file.bytes();
  };
  // Without records the closing tag stands where they will start. In release 117 a record's body
  // begins at 8, after `<ch>` and the length, its name field at 8 + 33 = 41 and its value at 8 +
  // 66 = 74. A record with an empty value ends at 79.
  const std::size_t start = f.bytes().find("</characteristics>");
  const std::string longest(67'784, 'x');
  const std::string bad_name = f.characteristic("x", "a b", "");
  const std::string unended = f.characteristic("x", "a", longest + "x");
  // A NUL at the end of a value does not count against the limit, so the maximum in the message
  // moves with it: 67,784 for 67,785 bytes without a NUL, and 67,785 for 67,786 bytes that end
  // with one.
  const auto too_long = [&](int bytes) {
    return fmt::format("characteristic value at byte offset {} has {} bytes; maximum is {}",
                       start + 74, bytes, bytes - 1);
  };
  // The `<CH>` after `bad_name` is reported ahead of the name itself. With the framing whole, the
  // first bad record is named, and its length is checked before its name, even if its target is no
  // variable. A body of 66 bytes needs 71 with its `</ch>`, and the 18 left are those of
  // `</characteristics>`. A doubled closing tag ends the section 18 bytes before the place that
  // the map gives for the data.
  expect_read_errors({
      {with(f, f.characteristic("x", "a", longest + '\0')), "(no error)"},
      {with(f, unended + bad_name), too_long(67'785)},
      {with(f, unended + f.characteristic("x", "a", "")), too_long(67'785)},
      {with(f, f.characteristic("gone", "a b", padded("", 67'786))), too_long(67'786)},
      {with(f, bad_name + unended),
       fmt::format("invalid Stata characteristic name \"a b\" at byte offset {}", start + 41)},
      {with(f, bad_name + "<CH>"),
       fmt::format("expected <ch> or </characteristics> at byte offset {}", start + 79)},
      {with(f, patched(bad_name, 74, "?")),
       fmt::format("expected </ch> at byte offset {}", start + 74)},
      {with(f, "<ch>" + f.number(65, 4)),
       fmt::format("truncated characteristic names at byte offset {}: needed 66 bytes, only 65 "
                   "available",
                   start + 8)},
      {with(f, "<ch>" + f.number(66, 4)),
       fmt::format("truncated characteristic payload at byte offset {}: needed 71 bytes, only 18 "
                   "available",
                   start + 8)},
      {with(f, "</characteristics>"),
       fmt::format("section data has map offset {}, expected {}", start + 36, start + 18)},
  });

  const FileBuilder old = small_file(114);
  // The file has a bad name and also lacks its last byte of data. The missing byte is the error
  // expected, so the legacy layout has its lengths checked before its characteristics.
  const std::string cut = with(old, old.characteristic("x", "a b", ""));
  EXPECT_THAT(read_error(cut.substr(0, cut.size() - 1)),
              ::testing::StartsWith("truncated legacy observation data"));
}

}  // namespace
}  // namespace quarvel::testing
