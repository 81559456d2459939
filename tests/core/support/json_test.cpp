/*
 * Checks the JSON writer against the reader, and the reader's two ways through a text: decoding a
 * value and passing over it as raw text. Passing over checks syntax, while decoding also demands
 * valid Unicode in strings and limits the depth of nesting. Messages are compared whole, so the
 * line and column they report are fixed as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/fixtures.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"

namespace quarvel::support {
namespace {

using namespace std::string_literals;
using testing::error_of;

// The callback runs once for each element, so the recursion ends at the empty innermost array.
void read_nested_arrays(JsonReader& json) {
  json.array("an array", [&] { read_nested_arrays(json); });
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, StringsHaveOneWrittenFormAndManyReadForms) {
  // The s suffix keeps the NUL and what follows it. DEL and the slash need no escape and are
  // written as they are.
  const std::string text = "\"\\\b\t\n\f\r\0\x1f\x7f/é😀"s;
  std::string written;
  write_json_string(text, [&](std::string_view piece) { written += piece; });
  EXPECT_EQ(written, R"("\"\\\b\t\n\f\r\u0000\u001f)"
                     "\x7f/é😀\"");
  EXPECT_EQ(JsonReader(written).string(), text);

  constexpr std::string_view ESCAPED = R"("\/\u00E9\u20ac\ud83d\ude00")";
  EXPECT_EQ(JsonReader(ESCAPED).string(), "/é€😀");
  // The length is in bytes of decoded UTF-8, 1 + 2 + 3 + 4 = 10, with the surrogate pair joined
  // into one character.
  EXPECT_EQ(JsonReader(ESCAPED).string_length(), 10);
}

TEST(Json, SyntaxErrorsSayWhereReadingStopped) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("a\u00)", "EOF while parsing a string at line 1 column 6"},
      {"[\n 1,\n x]", "expected value at line 3 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[[1}]", "expected `,` or `]` at line 1 column 4"},
      {R"([{"a":1]})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"nil", "expected ident at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"\"a\n\"",
       R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 3)"},
      {R"( {"a":[-0.5E+3,true,null,{},"\ud800"]} )", "(no error)"},
  };
  for (const auto& [text, message] : cases) {
    JsonReader json(text);
    // The raw value ends where its syntax does, so only finish() can notice the x in "{} x".
    const auto skip = [&] {
      json.raw_value();
      json.finish();
    };
    EXPECT_EQ(error_of(skip), message) << text;
  }
}

TEST(Json, DecodedStringsAreValidUnicode) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& [text, message] : cases) {
    JsonReader json(text);
    EXPECT_EQ(error_of([&] { json.string(); }), message);
  }
}

TEST(Json, OnlyDecodedValuesHaveADepthLimit) {
  const auto decode = [](const std::string& text) {
    JsonReader json(text);
    return error_of([&] { read_nested_arrays(json); });
  };
  EXPECT_EQ(decode(nested_arrays(127)), "(no error)");
  EXPECT_EQ(decode(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // A million levels would exhaust the stack if each took a call, so raw values need a reader that
  // does not recurse.
  const std::string deep = nested_arrays(1'000'000);
  EXPECT_EQ(JsonReader(deep).raw_value().size(), deep.size());
}

}  // namespace
}  // namespace quarvel::support
