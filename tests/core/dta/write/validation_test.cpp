/*
 * Checks what validate_write_dataset and is_valid_display_format accept and refuse, down to the
 * exact message. Each validation test hands verdict a function that spoils one fresh, valid Draft,
 * and compares the error that comes back, or "(no error)". Limits are tried from both sides, with
 * the largest allowed value in one test and the next one up in another. Several drafts break two
 * rules at once, so the expected message also fixes the order in which the rules are checked.
 */
#include "core/dta/write/validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/dta/write/display_format.h"
#include "core/dta/write/fixtures.h"

namespace quarvel::dta::testing {
namespace {

using namespace std::string_view_literals;

// Two variables, "a" and "b", of which a test spoils something.
struct Draft : WriteDataset {
  // The readers are empty because a draft is validated here and never written. Variable `a` points
  // at this object's own table, so a copied Draft would still refer to the table of the first;
  // verdict therefore builds one in place and passes it by reference.
  Draft() {
    for (const char* name : {"a", "b"}) {
      variables.push_back(numeric_variable(name, stata::NumericKind::Long, NumericRegionReader()));
    }
    a().value_labels = &table;
  }

  WriteVariable& a() { return variables[0]; }
  WriteVariable& b() { return variables[1]; }
  // The view returned points into `text`, which keeps growing: a second call on the same draft
  // would return both runs together and could leave the first view dangling. Call it once per
  // draft.
  std::string_view repeated(std::string_view unit, std::size_t count) {
    while (count-- > 0) text += unit;
    return text;
  }

  RegistryTable table{"t", {{{1}, "one"}}};
  // Has to be declared after `table`, which it copies. It starts with the same name and the same
  // entries, so a test can make the two differ in just one place.
  RegistryTable other = table;
  std::string text;
};

// Each call starts from a new draft, so no case sees what another one spoiled.
std::string verdict(const std::function<void(Draft&)>& spoil) {
  Draft draft;
  spoil(draft);
  return error_of([&] { validate_write_dataset(draft); });
}

struct Case {
  std::function<void(Draft&)> spoil;
  std::string message;
};

void expect_verdicts(const std::string& prefix, const std::vector<Case>& cases) {
  for (const Case& item : cases) EXPECT_EQ(verdict(item.spoil), prefix + item.message);
}

TEST(WriteValidation, AcceptsEverythingAtItsLimit) {
  const auto stretch = [](Draft& d) {
    // The letter takes 4 bytes in UTF-8, so this label is 80 characters but 320 bytes, and the
    // name below is 32 characters cut at byte 128. Both pass only if the limits count characters
    // and not bytes.
    d.label = d.b().label = d.repeated("𝒜", 80);
    d.a().name = d.label.substr(0, 32 * 4);
    d.b().name = "_dta";
    d.annotations.notes = {{9999, std::string(67'784, 'x')}};
    d.table.entries = {{{-2'147'483'647}, ""}, {{2'147'483'620}, ""}, {{0, 26}, ""}};
    // Fills the table up to its limit with default entries, which all have the same key, so
    // repeated keys have to be accepted too.
    d.table.entries.resize(65'536);
  };
  EXPECT_EQ(verdict(stretch), "(no error)");
}

TEST(WriteValidation, RefusesDatasets) {
  // The added variables are all default ones with the same name, yet the count is what gets
  // reported, so it is checked before them.
  expect_verdicts("", {
                          {[](Draft& d) { d.variables.clear(); },
                           "a Stata dataset must contain at least one variable"},
                          {[](Draft& d) { d.variables.resize(120'001); },
                           "120001 variables exceeds the supported maximum of 120000"},
                      });
  // The overlong label is also given to variable `a` as its name, and the 10,000 default notes all
  // share a number. The messages expected show that the dataset's label comes before its
  // variables, and the count of notes before their numbers.
  expect_verdicts(
      "invalid dataset metadata: ",
      {
          {[](Draft& d) { d.label = "a\0"sv; }, "dataset label contains a NUL character"},
          {[](Draft& d) { d.label = d.a().name = d.repeated("𝒜", 81); },
           "dataset label has 81 Unicode characters; maximum is 80"},
          {[](Draft& d) { d.annotations.notes.resize(10'000); },
           "dataset has 10000 notes; maximum is 9999"},
          {[](Draft& d) {
             d.annotations.notes = {{2, ""}, {2, ""}};
           },
           "dataset has two notes numbered 2"},
          {[](Draft& d) {
             d.annotations.notes = {{3, std::string(67'785, 'x')}};
           },
           "dataset note 3 is 67785 bytes long, and a note holds at most 67784"},
          {[](Draft& d) {
             d.annotations.characteristics = {{"c", ""}, {"c", ""}};
           },
           "dataset has two characteristics named `c`"},
      });
}

TEST(WriteValidation, TakesATimestampOnlyInStatasOwnForm) {
  // A day below 10 may be padded with a space or a zero. 2000 is a leap year, being divisible by
  // 400, while 1900 in the list below is not.
  for (const std::string_view timestamp :
       {""sv, "29 Dec 2026 10:00"sv, " 9 Jan 0001 00:00"sv, "09 Jan 2026 23:59"sv,
        "29 Feb 2024 12:00"sv, "29 Feb 2000 12:00"sv, "31 Dec 9999 12:00"sv}) {
    EXPECT_EQ(verdict([&](Draft& d) { d.timestamp = timestamp; }), "(no error)") << timestamp;
  }
  // Several of these have the right length of 17 bytes, such as "29 Dec 2026 1:00 " and the two
  // with a NUL, so a check of length alone would let them through. The sv suffix keeps the NULs,
  // which a plain C string would end at.
  for (const std::string_view timestamp :
       {"2026-12-29"sv, "29 Dec 2026"sv, "29 Dec 2026 10:00 "sv, "9 Dec 2026 10:00"sv,
        "29 dec 2026 10:00"sv, "29 DEC 2026 10:00"sv, "00 Dec 2026 10:00"sv, "32 Dec 2026 10:00"sv,
        "31 Apr 2026 10:00"sv, "29 Feb 2026 10:00"sv, "29 Feb 1900 10:00"sv, "29 Dec 2026 24:00"sv,
        "29 Dec 2026 10:60"sv, "29 Dec 2026 10.00"sv, "29 Dec 26 10:00 AM"sv, "29 Dec 2026 1:00 "sv,
        "29 Dec 2026 10:0\0"sv, "\09 Dec 2026 10:00"sv}) {
    EXPECT_EQ(verdict([&](Draft& d) { d.timestamp = timestamp; }),
              "invalid dataset metadata: timestamp must be empty or of the form \"dd Mon yyyy "
              "hh:mm\", such as \"29 Dec 2026 10:00\"")
        << timestamp;
  }
}

TEST(WriteValidation, RefusesVariables) {
  // Some of these break a second rule as well: str2046 still has the numeric format "%9.0g", and
  // 57 percent signs are malformed besides being too long. The width and the length are reported
  // first.
  expect_verdicts("invalid variable \"b\": ",
                  {
                      {[](Draft& d) {
                         d.b().annotations.notes = {{0, ""}};
                       },
                       "note 0 has a number outside 1 to 9999"},
                      {[](Draft& d) { d.a().name = "b"; }, "variable names must be unique"},
                      {[](Draft& d) { d.b().storage = stata::DtaStorageType::str(2046); },
                       "fixed-string width must be between 1 and 2045 bytes"},
                      {[](Draft& d) { d.b().format = d.repeated("%", 57); },
                       "display format must contain 1 to 56 UTF-8 bytes and no NUL"},
                      {[](Draft& d) { d.b().storage = stata::DtaStorageType::str(12); },
                       "display format \"%9.0g\" is malformed or incompatible with str12 storage"},
                      // Every variable comes before any table.
                      {[](Draft& d) { d.b().label = d.table.name = d.repeated("x", 81); },
                       "variable label has 81 Unicode characters; maximum is 80"},
                  });
  // A characteristic is stored under the name of its target, and `_dta` is the target for the
  // dataset's own, so a reader could not tell the two apart. The note's number, 0, is invalid too,
  // but this rule speaks first.
  const auto annotate_dta = [](Draft& d) {
    d.b().name = "_dta";
    d.b().annotations.notes = {{0, ""}};
  };
  EXPECT_EQ(verdict(annotate_dta),
            "invalid variable \"_dta\": notes and characteristics on a variable named `_dta` "
            "cannot be represented in DTA");
}

TEST(WriteValidation, KnowsWhichNamesStataKeepsForItself) {
  // The reserved string types are `str` and a number without a leading zero, whatever its size:
  // str7 and str99999 are refused, while str0, str01 and str1a are ordinary names. Case matters,
  // so `Byte` passes.
  for (const char* name : {"str", "str0", "str01", "str1a", "_N2", "Byte", "été"}) {
    EXPECT_EQ(verdict([&](Draft& d) { d.b().name = name; }), "(no error)") << name;
  }
  for (const std::string name : {"", "1a", "a b", "str7", "str99999", "_N", "if", "strL", "with"}) {
    EXPECT_EQ(verdict([&](Draft& d) { d.b().name = name; }),
              "invalid variable \"" + name +
                  "\": name must be a valid Stata name of at most 32 Unicode characters");
  }
}

TEST(WriteValidation, RefusesValueLabels) {
  expect_verdicts(
      "invalid value labels for variable \"a\": ",
      {
          {[](Draft& d) { d.table.name = "in"; },
           "table name \"in\" must be a valid Stata name of at most 32 Unicode characters"},
          {[](Draft& d) { d.table.entries.resize(65'537); },
           "table has 65537 entries; maximum is 65536"},
          {[](Draft& d) {
             // The draft's table holds a single entry, so each of these cases spoils the whole
             // table.
             d.table.entries[0].key = {0, stata::SYSTEM_MISSING};
           },
           "system missing cannot have a value label"},
          {[](Draft& d) { d.table.entries[0].key = {2'147'483'621}; },
           "integer key is outside Stata's long range"},
          {[](Draft& d) { d.table.entries[0].text = d.repeated("x", 32'001); },
           "label text must contain at most 32000 UTF-8 bytes and no NUL"},
          {[](Draft& d) {
             // The format changes along with the storage. Variables are checked before tables, so
             // a leftover "%9.0g" would be reported in place of the labels.
             d.a().storage = stata::DtaStorageType::strl();
             d.a().format = "%9s";
           },
           "string variables cannot have numeric value labels"},
      });
  // Both tables are called `t`, but key 1 is "one" in the first and "uno" in the second. A file
  // stores tables by name, so it could hold just one of them.
  const auto reuse_name = [](Draft& d) {
    d.b().value_labels = &d.other;
    d.other.entries[0].text = "uno";
  };
  EXPECT_EQ(verdict(reuse_name),
            "invalid value labels for variable \"b\": table name \"t\" is associated with "
            "different mappings");
}

TEST(DisplayFormat, FollowsTheGrammarOfEachStorage) {
  // Tries each format against a numeric and a text storage, so that a format valid for one is also
  // shown to be refused by the other.
  const auto expect = [](bool numeric, bool text, const std::vector<const char*>& formats) {
    for (const char* format : formats) {
      EXPECT_EQ(is_valid_display_format({stata::StorageKind::Byte}, format), numeric) << format;
      EXPECT_EQ(is_valid_display_format(stata::DtaStorageType::strl(), format), text) << format;
    }
  };
  expect(true, false,
         {"%9.0g", "%-12.3e", "%09.2f", "%10,2f", "%10.2fc", "%2045.0gc", "%21x", "%8L", "%d",
          "%dD_m_Y", "%tC", "%-tdDD/NN/CCYY", "%tcHH:MM:SS.sss", "%td!é", "%tg", "%tbmycal",
          "%tbmycal:", "%tbmycal:dd"});
  expect(false, true, {"%10s", "%-1s", "%010s", "%2045s"});
  // Most of these are one step away from a valid format: "%2046s" is one past the widest, and
  // "%3.3f" has as many decimals as width. The last width is 2 to the 64th plus 1, which would
  // wrap to a valid 1 in unchecked 64-bit arithmetic.
  expect(false, false,
         {"",
          "%",
          "%-",
          "9.0g",
          "%9g",
          "%9.g",
          "%.2f",
          "%3.3f",
          "%10.2ec",
          "%2046.0g",
          "%-21x",
          "%9.-1f",
          "%t",
          "%tx",
          "%tgx",
          "%td!",
          "%tdQ",
          "%tb",
          "%tb1cal",
          "%tbelevenchars",
          "%tbcal:Q",
          "%s",
          "%0s",
          "%2046s",
          "%10S",
          "%--9s",
          "%18446744073709551617s"});
}

}  // namespace
}  // namespace quarvel::dta::testing
