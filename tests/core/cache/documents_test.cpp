/*
 * Checks the JSON documents that describe datasets, fields and checksums: their exact byte form,
 * the other spellings they accept, their limits and their error messages. Small wrappers give the
 * parsers one signature, so a single table can pair each parser with a text and the error it must
 * give. Text builders supply the version member and long lists. The last test applies the same
 * rules to documents put together in memory.
 */
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/cache/document_parsers.h"
#include "core/cache/document_rules.h"
#include "core/cache/document_writers.h"
#include "core/fixtures.h"

namespace quarvel::cache {
namespace {

using arrow::DataType;
using arrow::TypeId;
using testing::error_of;

using Parser = std::function<void(std::string_view)>;

// Parsers receive the address of this set, so it lives at namespace scope.
const TableNames ONLY_KEPT = {"kept"};

// These wrappers drop the parsed document, since their cases only look at the error.
void dataset(std::string_view json) { parse_dataset_document(json); }
void projected(std::string_view json) { parse_dataset_document(json, &ONLY_KEPT); }
void checksums(std::string_view json) { parse_checksums_document(json); }

// An empty list selects no column, yet the hashes of unselected columns are still checked: a 7
// where a string belongs is refused.
void checksums_of_no_column(std::string_view json) {
  const std::vector<bool> none;
  parse_checksums_document(json, &none);
}

// The lambda captures by value, so it holds its own DataType. A reference would dangle, because
// the argument may be a temporary that is gone before the parser runs.
Parser field(const DataType& type = TypeId::Float64, bool nullable = false) {
  return [=](std::string_view json) { parse_field_document({"x", type, nullable}, json); };
}

// The opening takes 13 bytes, so the members start at column 14. The columns in the expected
// errors build on this: a null label covers columns 22 to 25 and is reported at 25.
std::string with_version(std::string_view members) {
  return fmt::format(R"({{"version":0,{}}})", members);
}

std::string repeated(std::string_view text, std::size_t count) {
  std::string all;
  while (count-- > 0) all += text;
  return all;
}

// The first table is written outside the loop so that commas only stand between tables. At least
// one table therefore appears, even for a count of 0. The numbers serve as distinct names.
std::string with_tables(std::size_t count) {
  std::string tables = R"("0":[])";
  for (std::size_t table = 1; table < count; ++table) tables += fmt::format(R"(,"{}":[])", table);
  return with_version(R"("value_labels":{)" + tables + "}");
}

// Writes count - 1 empty notes and then one with the text. The count must be at least 1, or the
// subtraction would wrap around to a huge number.
std::string with_notes(std::size_t count, const std::string& text = "") {
  return with_version(R"("notes":[)" + repeated(R"("",)", count - 1) + '"' + text + "\"]");
}

TEST(Documents, TheByteFormIsFixedAndReadsBack) {
  constexpr std::string_view DATASET =
      R"({"version":0,"output_container":"data table","label":"Survey",)"
      R"("notes":[{"number":2,"text":"n"}],"characteristics":[{"name":"c","value":""}],)"
      R"("value_labels":{"Z":[],"a":[{"value":-2147483648,"label":"low"},{"tag":".z","label":""}]}})";
  const DatasetDocument document{
      .output_container = "data table",
      .label = "Survey",
      .notes = {{2, "n"}},
      .characteristics = {{"c", ""}},
      .value_labels = {{"a", {{INT32_MIN, {}, "low"}, {{}, 26, ""}}}, {"Z", {}}}};
  // Tables are written in byte order of their names, so "Z" precedes "a" although the document
  // lists them the other way round. Tag 26 is written as .z.
  EXPECT_EQ(render_dataset_json(document), DATASET);
  EXPECT_EQ(parse_dataset_document(DATASET), document);
  // No document at all reads the same as one that only states its version.
  EXPECT_EQ(render_dataset_json(parse_dataset_document(std::nullopt)), R"({"version":0})");

  const std::pair<DataType, std::string_view> fields[] = {
      {TypeId::Int32,
       R"({"version":0,"label":"Answer","format":"%8.0g","notes":[{"number":1,"text":""}],)"
       R"("characteristics":[{"name":"c","value":"v"}],"storage":"long","value_labels":"",)"
       R"("missing":"sentinel","missing_release":118,"r":{"class":"dta_numeric"}})"},
      {TypeId::Utf8, R"({"version":0,"string_storage":"str+7"})"},
      {TypeId::Dictionary, R"({"version":0,"r":{"class":"factor","ordered":false}})"},
      {TypeId::Float64, R"({"version":0,"missing":"payload","r":{"class":"POSIXct","tz":""}})"},
      {TypeId::Duration, R"({"version":0,"r":{"class":"difftime","units":"weeks"}})"},
  };
  // Each text must come back byte for byte. An empty value label, an empty time zone and an
  // "ordered" of false are therefore kept apart from members that are absent. The count has to
  // match the rendered size exactly, since the limit is judged by it.
  for (const auto& [type, json] : fields) {
    const ArrowFieldProfile profile = parse_field_document({"x", type, false}, json);
    EXPECT_EQ(render_field_json(profile), json);
    EXPECT_EQ(count_field_document(profile), json.size());
  }

  // Names sort as text, so "10" comes before "2". When a dictionary occurs twice the last one
  // wins, here with "b" and not "old".
  EXPECT_EQ(render_checksums_document(parse_checksums_document(
                R"([0, "xxh64", [[[["a"], []]]], {"2": ["old"], "10": [], "2": ["b"]}])")),
            R"({"version":0,"algorithm":"xxh64","batches":[{"columns":[["a"],[]]}],)"
            R"("dictionaries":{"10":[],"2":["b"]}})");
}

TEST(Documents, OtherSpellingsMeanTheSame) {
  const arrow::Field bytes{"x", TypeId::Int8, false};
  // A list gives the members by position and may stop early, here after 9 of 11. The empty label
  // and format vanish when rendered, a bare note is numbered by its place, and the storage may be
  // an object with a null value.
  const std::string json =
      R"([0, "", "", ["a", [7, "b"]], [["c", "v"]], {"byte": null}, null, null, "sentinel"])";
  EXPECT_EQ(
      render_field_json(parse_field_document(bytes, json)),
      R"({"version":0,"notes":[{"number":1,"text":"a"},{"number":7,"text":"b"}],)"
      R"("characteristics":[{"name":"c","value":"v"}],"storage":"byte","missing":"sentinel"})");
  // Unknown members are an error unless the caller asks to skip them. A null "r" counts as absent,
  // so nothing is left in the profile.
  EXPECT_TRUE(parse_field_document(bytes, with_version(R"("new":[{}],"r":null)"),
                                   support::UnknownMembers::Skip)
                  .is_empty());
}

TEST(Documents, AProjectionReadsOnlyWhatItNeeds) {
  const std::string json = with_version(R"("value_labels":{"other":[[1,null,"a"]],"kept":[]})");
  // The table "other" is read past but not returned.
  EXPECT_EQ(parse_dataset_document(json, &ONLY_KEPT).value_labels,
            (ValueLabelTables{{"kept", {}}}));

  // Only the reference matters here, so the number in place of a label does no harm, although a
  // full parse would refuse it.
  EXPECT_EQ(deserialize_value_label_reference(with_version(R"("label":1,"value_labels":"t")")),
            "t");
  // Each of these gives no reference instead of throwing.
  for (const char* other : {R"([1,"t"])", "[0,5]", "[0,null]", R"([0,"t"] x)"}) {
    EXPECT_EQ(deserialize_value_label_reference(other), std::nullopt) << other;
  }
}

TEST(Documents, LimitsAreInclusive) {
  // Bare notes are numbered from 1, so 9999 of them end exactly on the highest number allowed.
  EXPECT_EQ(parse_dataset_document(with_notes(9999)).notes.back().number, 9999);
  // Each escape is one character that takes 3 bytes in UTF-8, and 67'784 of them make 203'352
  // bytes. That reaches both limits at once, as the malformed cases show: 67'785 plain letters are
  // one character too many, and 203'353 one byte too many.
  EXPECT_NO_THROW(dataset(with_notes(1, repeated("\\u20ac", 67'784))));
  EXPECT_NO_THROW(dataset(with_tables(120'000)));

  ArrowFieldProfile profile;
  // An empty label makes a document of 24 bytes, and each x adds one because it needs no escape.
  // The filler therefore brings the document to the limit exactly, and the next letter goes over
  // it.
  profile.label.assign(MAX_METADATA_BYTES - with_version(R"("label":"")").size(), 'x');
  EXPECT_EQ(count_field_document(profile), MAX_METADATA_BYTES);
  profile.label += 'x';
  EXPECT_EQ(error_of([&] { render_field_json(profile); }),
            ArrowCacheError::footer_limit().message());
}

// The detail is only the inner part of the message; expect_details wraps it as a malformed
// profile.
struct Malformed {
  Parser parse;
  std::string json;
  std::string detail;
};

void expect_details(std::initializer_list<Malformed> cases) {
  for (const Malformed& entry : cases) {
    // Whole messages are compared, so a changed word or a column off by one fails the case.
    EXPECT_EQ(error_of([&] { entry.parse(entry.json); }),
              ArrowCacheError::malformed_profile(entry.detail).message());
  }
}

// The cases go from the shape of the JSON, through versions and bounded lists, to declarations
// that do not fit the Arrow type of their field.
TEST(Documents, MalformedOnesAreRefused) {
  const auto v = with_version;
  // Columns count from 1. A bad member name is reported just after its closing quote: "version"
  // repeated after the opening ends at column 22, so the error says 23.
  const auto in_dataset = [](std::string_view message, std::size_t column) {
    return fmt::format("invalid dataset document: {} at line 1 column {}", message, column);
  };
  // The field is called x because the parsers from field() give it that name.
  const auto in_field = [](std::string_view message, std::size_t column) {
    return fmt::format("invalid field document on `x`: {} at line 1 column {}", message, column);
  };
  // Starts with a space because the cases put "dataset" or the name of the field in front.
  const std::string bad_notes =
      " notes must have unique ascending numbers from 1 through 9999 and valid bounded text";
  // Covers an empty name as well as a space at either end. The no-break space U+00A0 counts as
  // whitespace too.
  const std::string bad_container =
      "dataset output_container must be a nonempty name without surrounding whitespace";
  const std::string bad_name = "characteristics contain an invalid, duplicate, or reserved name";
  const std::string declares = "field `x` declares ";

  // A wrong version is reported ahead of an empty container, so the version is judged first. An
  // error inside a note counts columns from the start of that note: the 12 is the length of the
  // note's own object. The ten thousandth note ends at column 30'021, after 22 bytes of opening
  // and 9999 notes of 3 bytes. The projected cases show that tables which are not kept still have
  // their names, tags and labels checked.
  expect_details({
      // Records and scalars
      {dataset, "[0]",
       in_dataset("invalid type: sequence, expected a quarvel dataset document", 1)},
      {dataset, "{}", in_dataset("missing field `version`", 2)},
      {dataset, v(R"("version":0)"), in_dataset("duplicate field `version`", 23)},
      {dataset, v(R"("extra":0)"),
       in_dataset("unknown field `extra`, expected one of `version`, `output_container`, `label`, "
                  "`notes`, `characteristics`, `value_labels`",
                  21)},
      {dataset, R"({"version":0} x)", in_dataset("trailing characters", 15)},
      {dataset, v(R"("label":null)"), in_dataset("invalid type: null, expected a string", 25)},
      {field(), "[-1]", in_field("invalid value: integer `-1`, expected u32", 3)},
      {field(), "[1.5]", in_field("invalid type: floating point `1.5`, expected u32", 4)},
      {field(), "[1e999]", in_field("number out of range", 6)},
      {field(), "[0,true]", in_field("invalid type: boolean `true`, expected a string", 7)},
      {field(), "[]",
       in_field("invalid length 0, expected struct RawArrowFieldDocument with 11 elements", 2)},
      {field(), v(R"("r":"a\n")"),
       in_field(R"(invalid type: string "a\n", expected struct ArrowRSemantics)", 22)},
      {field(), v(R"("r":["a",null,null,null,0])"), in_field("trailing characters", 38)},
      {field(), v(R"("missing":"none")"),
       in_field("unknown variant `none`, expected `sentinel` or `payload`", 29)},
      {field(), v(R"("storage":{"int":1})"), in_field("expected value", 30)},
      {field(), v(R"("missing_release":116)"), in_field("unsupported format version 116", 34)},
      {checksums, R"([0,"xxh64",[{"rows":1}]])",
       "invalid checksums document: unknown field `rows`, expected `columns` at line 1 column 20"},
      {checksums_of_no_column, R"([0,"xxh64",[[[[7]]]]])",
       "invalid checksums document: invalid type: integer `7`, expected a string at line 1 column "
       "16"},
      {checksums, R"([1,"xxh64",[]])", "checksums document version 1"},
      {checksums, R"([0,"XXH64",[]])", "unknown checksum algorithm `XXH64`"},
      {dataset, R"({"version":1,"output_container":""})", "dataset document version 1"},
      {field(), "[2]", "field document version 2 on `x`"},
      {dataset, v(R"("output_container":"")"), bad_container},
      {dataset, v(R"("output_container":" a")"), bad_container},
      {dataset, v(R"("output_container":"a\u00a0")"), bad_container},

      // Notes and characteristics
      {dataset, with_notes(10'000),
       in_dataset("Stata note arrays may contain at most 9,999 entries", 30'021)},
      {dataset, v(R"("notes":[{"number":1}])"), in_dataset("missing field `text`", 12)},
      {field(), v(R"("notes":[[1,{}]])"), in_field("invalid type: map, expected a string", 1)},
      {field(), with_notes(1, repeated("x", 203'353)),
       "field note text exceeds the 203352-byte Stata metadata limit"},
      {dataset, with_notes(1, repeated("x", 67'785)), "dataset" + bad_notes},
      {field(), v(R"("notes":["a",[1,"b"]])"), "field `x`" + bad_notes},
      {dataset, v(R"("characteristics":[[")" + repeated("n", 129) + R"(",""]])"),
       in_dataset("characteristic name exceeds the 128-byte Stata metadata limit", 168)},
      {dataset, v(R"("characteristics":[["n",")" + repeated("v", 203'353) + "\"]]"),
       in_dataset("characteristic value exceeds the 203352-byte decoded Stata metadata limit",
                  203'393)},
      {dataset, v(R"("characteristics":[["n",1]])"),
       in_dataset("invalid type: integer `1`, expected a string at line 1 column 1", 39)},
      {dataset, v(R"("characteristics":[["n",""],["n",""]])"), in_dataset(bad_name, 49)},
      {field(), v(R"("characteristics":[["note1",""]])"), in_field(bad_name, 44)},

      // Value labels
      {dataset, with_tables(120'001), in_dataset(TOO_MANY_TABLES, with_tables(120'001).size() - 4)},
      {projected, v(R"("value_labels":{"t":[],"t":[]})"),
       in_dataset("duplicate value-label table name `t`", 40)},
      {dataset, v(R"("value_labels":{"t":[[null,".A",""]]})"),
       in_dataset(R"(invalid missing tag ".A")", 44)},
      {dataset, v(R"("value_labels":{"u":[[1,".a",""]],"t":[[1,null,""],{"label":""}]})"),
       "value-label table `t` entry 1 must contain exactly one of `value` or `tag`"},
      {projected, v(R"("value_labels":{"t":[[null,".",""]]})"),
       in_dataset("value-label table `t` entry 0 uses system missing `.`; only nonmissing values "
                  "and extended missing tags `.a` through `.z` are valid",
                  47)},
      {projected, v(R"("value_labels":{"t":[[1,null,2]]})"),
       in_dataset("invalid type: integer `2`, expected a string within the 64 MiB Arrow metadata "
                  "limit",
                  43)},

      // Declarations that the Arrow field contradicts
      {field(TypeId::Utf8), v(R"("string_storage":"str07")"),
       declares + "invalid string storage `str07`"},
      {field(TypeId::Utf8), v(R"("string_storage":"str2046")"),
       declares + "invalid string storage `str2046`"},
      {field(TypeId::LargeUtf8), v(R"("string_storage":"strL")"),
       declares + "string storage incompatible with Arrow type LargeUtf8"},
      {field(), v(R"("storage":"int")"),
       declares + "Stata storage incompatible with Arrow type Float64"},
      {field(TypeId::Int16), v(R"("storage":"int","missing":"payload")"),
       declares + "a missing encoding incompatible with its Stata storage"},
      {field(), v(R"("storage":"double","missing":"payload","missing_release":118)"),
       declares + "a source missing release for double storage"},
      {field(TypeId::Int16, true), v(R"("storage":"int","missing":"sentinel")"),
       declares + "raw Stata missing storage on a nullable Arrow field"},
      {field(), v(R"("storage":"double","missing":"payload","r":["dta_numeric",false])"),
       declares + "R semantics incompatible with its Stata storage"},
      {field(), v(R"("missing":"payload","missing_release":118)"),
       declares + "a source missing release without Stata storage"},
      {field(), v(R"("missing":"sentinel")"),
       declares + "sentinel missing encoding without Stata storage"},
      {field(TypeId::Float64, true), v(R"("missing":"payload","r":["double"])"),
       declares + "payload missing encoding on an incompatible Arrow field"},
      {field(), v(R"("missing":"payload","r":["integer"])"),
       declares + "payload missing encoding without compatible R semantics"},
      {field(), v(R"("r":["Factor"])"), declares + "unsupported R class `Factor`"},
      {field(DataType::dictionary(TypeId::Int16, TypeId::Utf8)), v(R"("r":["factor"])"),
       declares + "R class `factor` incompatible with Arrow type Dictionary(Int16, Utf8)"},
      {field(), v(R"("r":["double",false])"), declares + "`r.ordered` without factor semantics"},
      {field(), v(R"("r":["Date",null,"UTC"])"), declares + "`r.tz` without POSIXct semantics"},
      {field(), v(R"("r":["double",null,null,"secs"])"),
       declares + "`r.units` without difftime semantics"},
      {field(), v(R"("r":["difftime",null,null,"months"])"),
       declares + "unsupported difftime units"},
      {field(TypeId::Int32), v(R"("value_labels":"t")"),
       declares + "value labels incompatible with Arrow type Int32"},
  });
}

TEST(Documents, AssembledOnesObeyTheSameRules) {
  DatasetDocument document;
  // The first insertion succeeds and leaves the empty table "t" in the document, which the checks
  // below go on using. The second is refused even though it is empty too.
  insert_value_label_table(document, "t", {});
  EXPECT_EQ(error_of([&] { insert_value_label_table(document, "t", {}); }),
            "duplicate value-label table name `t`");

  ArrowFieldProfile profile;
  // The document only has "t", so a reference to "u" points nowhere. A field cannot show this
  // alone, hence a check that takes both the profile and the document.
  profile.value_labels = "u";
  EXPECT_THAT(error_of([&] { check_value_label_reference("x", profile, document); }),
              ::testing::HasSubstr("field `x` refers to missing value-label table `u`"));

  // The values differ, but a repeated name is enough for a refusal.
  document.characteristics = {{"c", "1"}, {"c", "2"}};
  // The colon at the front shows that the detail follows a prefix, so only part of the message is
  // compared.
  EXPECT_THAT(error_of([&] { validate_dataset_document(document); }),
              ::testing::HasSubstr(": dataset characteristics contain an invalid, duplicate"));
}

}  // namespace
}  // namespace quarvel::cache
