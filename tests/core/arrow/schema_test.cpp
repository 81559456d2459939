/*
 * Builds two-field schemas with FlatBuffers and checks the message with which the decoder refuses
 * the second field. Each case is a function that makes that field, through plain for an ordinary
 * type or encoded for a dictionary. decode_error places it after a good field, finishes the schema
 * and returns the decoder's error text.
 */
#include "core/arrow/wire_schema.h"
#include "core/fixtures.h"

namespace quarvel::arrow {
namespace {

// The code of a type that the schema of our own writer has no table for.
constexpr auto DECIMAL = static_cast<wire::Type>(7);

using testing::error_of;

// Makes the second field of a schema, after a plain Int8 one, as another writer might have.
using FieldMaker = wire::Offset<wire::Field> (*)(wire::Builder&);

// The Int8 field is readable, so an error can only concern the second one, whose place is then 2.
// FlatBuffers cannot nest tables under construction, so strings and child tables are finished
// before the field, and both fields before the vector that lists them.
std::string decode_error(FieldMaker second) {
  wire::Builder builder;
  const auto first = wire::CreateField(builder, builder.CreateString("a"), true, wire::Type::Int,
                                       wire::CreateInt(builder, 8, true).Union());
  const auto field = second(builder);
  builder.Finish(wire::CreateSchema(builder, wire::Endianness::Little,
                                    builder.CreateVector(std::vector{first, field})));
  return error_of(
      [&] { decode_schema(*flatbuffers::GetRoot<wire::Schema>(builder.GetBufferPointer())); });
}

// A null name becomes offset 0, which leaves the name out of the table altogether.
template <class Table>
wire::Offset<wire::Field> plain(wire::Builder& builder, const char* name, wire::Type type,
                                wire::Offset<Table> table) {
  return wire::CreateField(builder, name != nullptr ? builder.CreateString(name) : 0, true, type,
                           table.Union());
}

// The field itself carries the type of the dictionary's values, while the integer type of the keys
// sits in the encoding. That is why two types go in.
wire::Offset<wire::Field> encoded(wire::Builder& builder, wire::Type values,
                                  wire::Offset<void> table, int index_width, bool is_signed) {
  const auto index = wire::CreateInt(builder, index_width, is_signed);
  return wire::CreateField(builder, builder.CreateString("k"), true, values, table,
                           wire::CreateDictionaryEncoding(builder, 0, index));
}

TEST(ArrowSchema, ATypeThatIsNotReadNamesItsField) {
  // The cases are plain function pointers, so these lambdas cannot capture anything.
  const std::pair<FieldMaker, std::string> cases[] = {
      {[](wire::Builder& b) {
         // The message names the exact type, Float16, so the decoder has to look at the precision
         // and not just at the type code.
         return plain(b, "h", wire::Type::FloatingPoint,
                      wire::CreateFloatingPoint(b, wire::Precision::Half));
       },
       "column `h` has an unsupported Arrow type Float16"},
      {[](wire::Builder& b) {
         return plain(b, "d", wire::Type::Date, wire::CreateDate(b, wire::DateUnit::Millisecond));
       },
       "column `d` has an unsupported Arrow type Date64"},
      {[](wire::Builder& b) { return plain(b, "n", DECIMAL, wire::Offset<void>()); },
       "column `n` has an unsupported Arrow type Decimal"},
      {[](wire::Builder& b) { return plain(b, "i", wire::Type::Int, wire::Offset<void>()); },
       "column `i` has no parameters of its integer type"},
      {[](wire::Builder& b) {
         // The 32-bit signed keys are fine here, so only the Int values can be the reason for the
         // refusal.
         return encoded(b, wire::Type::Int, wire::CreateInt(b, 32, true).Union(), 32, true);
       },
       "column `k` has an unsupported dictionary value type Int"},
      {[](wire::Builder& b) {
         // The reverse case: Utf8 values are accepted, and the unsigned 8-bit keys are refused.
         return encoded(b, wire::Type::Utf8, wire::CreateUtf8(b).Union(), 8, false);
       },
       "column `k` has an unsupported dictionary index type UInt8"},
      // Without a name, the field is known by its place from 1.
      {[](wire::Builder& b) { return plain(b, nullptr, DECIMAL, wire::Offset<void>()); },
       "field 2 has an unsupported Arrow type Decimal"},
  };
  for (const auto& [second, message] : cases) EXPECT_EQ(decode_error(second), message);
}

}  // namespace
}  // namespace quarvel::arrow
