/*
 * Reads a folder of sample Arrow files and compares the cells with what they should hold. The
 * cells come from a formula for the files of every type, and from the accompanying JSON for the
 * integration files. Other tests expect a named refusal or, for damaged files, either data or a
 * cache error. Without the corpus folder the tests are skipped.
 */
#include <cstdlib>
#include <map>

#include "core/cache/files.h"
#include "core/support/json_reader.h"

namespace quarvel::cache {
namespace {

using namespace quarvel::testing;

class ArrowCorpus : public ::testing::Test {
 protected:
  // path_of dereferences the folder without a check and relies on this skip, which keeps the test
  // body from running when there is none.
  void SetUp() override {
    if (!corpus_folder("arrow")) GTEST_SKIP() << "QUARVEL_CORPUS is not set";
  }

  static std::filesystem::path path_of(const std::string& name) {
    return *corpus_folder("arrow") / name;
  }
  static ArrowReadResult read(const std::string& name) {
    return read_bytes(file_contents(path_of(name)));
  }
};

// What the files of every type hold in the column that is named after it.
std::string expected_cell(std::string_view column, int row) {
  // Rows 4, 9, 14 and 19 are null in every column, so this comes before any look at the name.
  if (row % 5 == 4) return NULL_TEXT;
  if (column == "bool") return row % 2 == 1 ? "true" : "false";
  // Quarters are exact in binary, so a column prints the same text at any float width: row 3 is
  // 0.75.
  if (column.starts_with("float")) return fmt::format("{}", row / 4.0);
  if (column.starts_with("dictionary")) return Texts{"lo", "mid", "hi"}[row % 3];
  if (column.ends_with("utf8")) return fmt::format("é{}", row);
  // The suffix gives the units per second, so row 3 is 3000 in a column ending in _ms and plain 3
  // without a suffix. The 64-bit type is needed, as row 18 in nanoseconds is 18'000'000'000.
  const std::int64_t per_second = column.ends_with("_ms")   ? 1'000
                                  : column.ends_with("_us") ? 1'000'000
                                  : column.ends_with("_ns") ? 1'000'000'000
                                                            : 1;
  return std::to_string(row * per_second);
}

// Their writer pads every buffer to a multiple of 64 bytes.
TEST_F(ArrowCorpus, EveryTypeReadsInEveryFraming) {
  for (const std::string name : {"types", "types-lz4", "types-zstd", "types-short-prefix"}) {
    const std::string bytes = file_contents(path_of("foreign/" + name + ".arrow"));
    // The second crosses from one batch into the next.
    for (const RowWindow window : {RowWindow{}, RowWindow{9, 4}}) {
      for (const DecodedArrowColumn& column : read_bytes(bytes, {.window = window}).columns) {
        Texts expected;
        // Skip 9 with a maximum of 4 covers rows 9 to 12. Without a maximum the end is 20, the
        // number of rows in these files.
        const int end = window.n_max ? static_cast<int>(window.skip + *window.n_max) : 20;
        for (int row = static_cast<int>(window.skip); row < end; ++row) {
          expected.push_back(expected_cell(column.name, row));
        }
        EXPECT_EQ(texts_of(column.chunks), expected) << name << ' ' << column.name;
      }
    }
    const ArrowReadResult result = read_bytes(bytes);
    std::map<std::string, std::string> types;
    for (const DecodedArrowColumn& column : result.columns) {
      EXPECT_EQ(column.is_ordered, column.name == "dictionary_int8");
      types[column.name] = arrow::data_type_text(column.type);
    }
    // The count must come before the lookups below, because indexing a map adds an entry for a
    // missing name.
    EXPECT_EQ(types.size(), 26U);
    EXPECT_EQ(types["timestamp_us"], "Timestamp(µs, \"UTC\")");
    EXPECT_EQ(types["duration_ms"], "Duration(ms)");
    EXPECT_EQ(types["uint16"], "UInt16");
    EXPECT_EQ(types["date32"], "Date32");
    EXPECT_FALSE(result.dataset);
  }
}

TEST_F(ArrowCorpus, ADeltaExtendsItsDictionaryButCannotStartOne) {
  const std::string bytes = file_contents(path_of("foreign/dictionary-delta.arrow"));
  EXPECT_EQ(texts_of(read_bytes(bytes).columns[0].chunks), (Texts{"a", "b", "c", "a"}));
  // Only the footer's list of dictionary blocks changes. With its first entry gone, the reader
  // meets the delta with nothing to extend.
  const auto drop_first = [](arrow::Footer& footer) {
    footer.dictionary_blocks.erase(footer.dictionary_blocks.begin());
  };
  EXPECT_EQ(read_error(with_footer(bytes, drop_first)),
            invalid("delta dictionary has no preceding dictionary"));
}

// The cells of each column, from the JSON that comes with an integration file.
class StatedContent {
 public:
  // Unpacks through the shell into a temporary file, so the gzip program must be installed. The
  // JSON is then walked in one pass: each batch, and each column inside it.
  explicit StatedContent(const std::filesystem::path& gzipped) {
    const TempFile plain;
    EXPECT_EQ(
        std::system(fmt::format("gzip -dc '{}' > '{}'", gzipped.c_str(), plain.path()).c_str()), 0);
    const std::string text = file_contents(plain.path());
    support::JsonReader json(text);
    each_of(json, "batches", [&] { each_of(json, "columns", [&] { read_column(json); }); });
  }

  std::map<std::string, Texts> columns;

 private:
  // Calls element for each entry of the named list in the current object. The other members still
  // have to be read past, or the reader would not stand at the next name.
  static void each_of(support::JsonReader& json, std::string_view list,
                      support::FunctionRef<void()> element) {
    json.object("", [&](const std::string& name) {
      name == list ? json.array("", element) : static_cast<void>(json.raw_value());
    });
  }

  void read_column(support::JsonReader& json) {
    const auto scalar = [&] {
      // Strings are decoded and everything else is kept as its token. A number such as 3.0 loses
      // its ending, because cell_text prints it as 3.
      if (json.peek() == '"') return json.string();
      const std::string_view token = json.raw_value();
      return std::string(token.ends_with(".0") ? token.substr(0, token.size() - 2) : token);
    };
    std::map<std::string, Texts> members;
    json.object("", [&](const std::string& name) {
      // A single value becomes a list of one, so the name is found at index 0 just as the data is
      // found at its rows.
      const auto add = [&] { members[name].push_back(scalar()); };
      json.peek() == '[' ? json.array("", add) : add();
    });
    // Rows are appended, so the batches of a column run together. A column without rows gets no
    // entry at all.
    for (std::size_t row = 0; row < members["DATA"].size(); ++row) {
      columns[members["name"][0]].push_back(members["VALIDITY"][row] == "1" ? members["DATA"][row]
                                                                            : NULL_TEXT);
    }
  }
};

TEST_F(ArrowCorpus, IntegrationFilesReadToTheirStatedContent) {
  for (const std::string name :
       {"primitive", "primitive_zerolength", "primitive_no_batches", "duration", "lz4", "zstd",
        "uncompressible_lz4", "uncompressible_zstd"}) {
    const std::string stem = "integration/generated_" + name;
    std::map<std::string, Texts> found;
    for (const DecodedArrowColumn& column : read(stem + ".arrow_file").columns) {
      // Here too a name only appears with its first cell, so files without rows compare as two
      // empty maps.
      for (const std::string& text : texts_of(column.chunks)) found[column.name].push_back(text);
    }
    EXPECT_EQ(found, StatedContent(path_of(stem + ".json.gz")).columns) << name;
  }
  // The two columns draw on a shared dictionary, yet each must give its own cells.
  const ArrowReadResult shared = read("integration/generated_shared_dict.arrow_file");
  EXPECT_EQ(texts_of(shared.columns[0].chunks), (Texts{"foo", "bar"}));
  EXPECT_EQ(texts_of(shared.columns[1].chunks), (Texts{"bar", "baz"}));
}

TEST_F(ArrowCorpus, OtherTypesAreRefusedByName) {
  const std::pair<std::string, std::string> cases[] = {
      {"datetime", "column `f1` has an unsupported Arrow type Date64"},
      {"decimal", "column `f0` has an unsupported Arrow type Decimal"},
      {"dictionary", "column `dict2` has an unsupported dictionary value type Int"},
      {"dictionary_unsigned", "column `f0` has an unsupported dictionary index type UInt8"},
      {"nested", "column `list_nullable` has an unsupported Arrow type List"},
  };
  for (const auto& [name, detail] : cases) {
    EXPECT_EQ(read_error(file_contents(path_of("integration/generated_" + name + ".arrow_file"))),
              invalid(detail));
  }
}

TEST_F(ArrowCorpus, HostileFilesGiveDataOrACacheError) {
  for (const auto& entry : std::filesystem::directory_iterator(path_of("hostile"))) {
    try {
      // The texts are thrown away. Making them visits each cell, so an offset or key that
      // validation let through would be used here. An exception of another type than
      // ArrowCacheError fails the test.
      for (const auto& column : read_bytes(file_contents(entry)).columns) texts_of(column.chunks);
    } catch (const ArrowCacheError& error) {
      // An absurd size in a file must be refused for itself, before memory is requested for it.
      EXPECT_THAT(error.message(), ::testing::Not(::testing::HasSubstr("could not allocate")));
    }
  }
}

}  // namespace
}  // namespace quarvel::cache
