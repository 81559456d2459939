/*
 * Translates between the FlatBuffers tables of an Arrow schema and the plain Schema, Field and
 * DataType. Decoding walks the verified tables and copies out what it finds, throwing an Error for
 * any type outside the supported flat ones. The inner decoders phrase their errors as the end of a
 * sentence, and decode_field_type puts the field in front. Encoding goes from the leaves up,
 * because a FlatBuffers table can refer only to parts that are already finished. What decoding
 * takes as absent, such as empty metadata or no dictionary, encoding leaves out.
 */
#include "core/arrow/wire_schema.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quarvel::arrow {
namespace {

// By type code.
constexpr std::string_view TYPE_NAMES[] = {
    "NONE",          "Null",      "Int",           "FloatingPoint",
    "Binary",        "Utf8",      "Bool",          "Decimal",
    "Date",          "Time",      "Timestamp",     "Interval",
    "List",          "Struct_",   "Union",         "FixedSizeBinary",
    "FixedSizeList", "Map",       "Duration",      "LargeBinary",
    "LargeUtf8",     "LargeList", "RunEndEncoded", "BinaryView",
    "Utf8View",      "ListView",  "LargeListView"};

// Used in both directions: decoding searches by width and sign, encoding by id.
struct IntegerType {
  TypeId id;
  int bit_width;
  bool is_signed;
};

constexpr IntegerType INTEGER_TYPES[] = {
    {TypeId::Int8, 8, true},     {TypeId::Int16, 16, true},   {TypeId::Int32, 32, true},
    {TypeId::Int64, 64, true},   {TypeId::UInt8, 8, false},   {TypeId::UInt16, 16, false},
    {TypeId::UInt32, 32, false}, {TypeId::UInt64, 64, false},
};

std::optional<TypeId> decode_integer(const wire::Int& table) {
  for (const IntegerType& type : INTEGER_TYPES) {
    // Both must match exactly, so a width of 24 finds nothing and the caller reports it.
    if (type.bit_width == table.bit_width() && type.is_signed == table.is_signed()) return type.id;
  }
  return std::nullopt;
}

template <class Parameters>
const Parameters& parameters_of(const wire::Field& field, std::string_view kind) {
  const Parameters* parameters = field.type_as<Parameters>();
  // The type code and the parameters are separate fields, so a verified field can still lack the
  // table its code calls for. The message then reads "column `d` has no parameters of its date
  // type".
  if (parameters == nullptr) throw Error(fmt::format("no parameters of its {} type", kind));
  return *parameters;
}

TimeUnit decode_unit(wire::TimeUnit unit, std::string_view kind) {
  // The cast below relies on both enums numbering their units alike. The range is checked first
  // because the stored number can be anything, and the result later serves as an index into the
  // unit symbols.
  if (unit < wire::TimeUnit::MIN || unit > wire::TimeUnit::MAX) {
    throw Error(fmt::format("an unsupported {} unit", kind));
  }
  return static_cast<TimeUnit>(unit);
}

Error unsupported_type_error(std::string_view name) {
  return Error(fmt::format("an unsupported Arrow type {}", name));
}

DataType decode_float(const wire::FloatingPoint& table) {
  if (table.precision() == wire::Precision::Single) return TypeId::Float32;
  if (table.precision() == wire::Precision::Double) return TypeId::Float64;
  // Half is known to the format but has no TypeId here, so it is refused by name, unlike a code
  // that means nothing.
  if (table.precision() == wire::Precision::Half) throw unsupported_type_error("Float16");
  throw Error("an unsupported floating-point precision");
}

DataType decode_date(const wire::Date& table) {
  if (table.unit() == wire::DateUnit::Day) return TypeId::Date32;
  if (table.unit() == wire::DateUnit::Millisecond) throw unsupported_type_error("Date64");
  throw Error("an unsupported date unit");
}

DataType decode_timestamp(const wire::Timestamp& table) {
  DataType type = DataType::timestamp(decode_unit(table.unit(), "timestamp"));
  // A missing time zone stays distinct from an empty one, and encode_type keeps the difference.
  if (table.time_zone() != nullptr) type.time_zone = table.time_zone()->str();
  return type;
}

std::string type_name(wire::Type type) {
  const auto code = static_cast<std::uint8_t>(type);
  // The table covers codes 0 to 26. Code 27 has no name and is written as `<UNKNOWN 27>`.
  return code < std::size(TYPE_NAMES) ? std::string(TYPE_NAMES[code])
                                      : wire::unknown_code_text(code);
}

DataType decode_plain_type(const wire::Field& field) {
  switch (field.type_type()) {
    // These three have no parameters that matter, so their tables are not asked for.
    case wire::Type::Bool: return TypeId::Boolean;
    case wire::Type::Utf8: return TypeId::Utf8;
    case wire::Type::LargeUtf8: return TypeId::LargeUtf8;
    case wire::Type::Int:
      // A TypeId converts to a DataType by its constructor, which leaves the other members at
      // their defaults.
      if (const auto id = decode_integer(parameters_of<wire::Int>(field, "integer"))) return *id;
      throw Error("an unsupported integer bit width");
    case wire::Type::FloatingPoint:
      return decode_float(parameters_of<wire::FloatingPoint>(field, "floating-point"));
    case wire::Type::Date: return decode_date(parameters_of<wire::Date>(field, "date"));
    case wire::Type::Timestamp:
      return decode_timestamp(parameters_of<wire::Timestamp>(field, "timestamp"));
    case wire::Type::Duration:
      return DataType::duration(
          decode_unit(parameters_of<wire::Duration>(field, "duration").unit(), "duration"));
    default: throw unsupported_type_error(type_name(field.type_type()));
  }
}

DataType decode_dictionary_type(const wire::Field& field) {
  // In an encoded field the field's own type is that of the dictionary's values, while the type of
  // the keys stands in the encoding.
  const wire::Int* index = field.dictionary()->index_type();
  if (index == nullptr) throw Error("a dictionary encoding without an index type");
  const std::optional<TypeId> key = decode_integer(*index);
  // An unsigned index of a known width is named in the message, such as UInt8. One whose width
  // matches no integer type is called just Int.
  if (!key || !index->is_signed()) {
    throw Error(
        fmt::format("an unsupported dictionary index type {}", key ? data_type_text(*key) : "Int"));
  }
  if (field.type_type() != wire::Type::Utf8 && field.type_type() != wire::Type::LargeUtf8) {
    throw Error(
        fmt::format("an unsupported dictionary value type {}", type_name(field.type_type())));
  }
  // The type is known to be one of the two strings here, so its id says all there is to say.
  return DataType::dictionary(*key, decode_plain_type(field).id);
}

// A type that is refused names its field: "column `d` has an unsupported Arrow type Date64", or
// "field 2" where the field has no name. Fields count from 1.
DataType decode_field_type(const wire::Field& table, std::size_t position) try {
  // The presence of an encoding is what makes a field a dictionary; its type code alone does not
  // show it.
  return table.dictionary() != nullptr ? decode_dictionary_type(table) : decode_plain_type(table);
} catch (const Error& fault) {
  const std::string field = table.name() != nullptr
                                ? fmt::format("column `{}`", table.name()->string_view())
                                : fmt::format("field {}", position);
  throw Error(fmt::format("{} has {}", field, fault.message()));
}

Field decode_field(const wire::Field& table, std::size_t position) {
  const wire::DictionaryEncoding* encoding = table.dictionary();
  // GetString gives an empty string for a missing name, so such a field is accepted as long as its
  // type is. Without an encoding the id is 0, which is also a possible id of a dictionary, so the
  // type has to tell them apart.
  return {.name = flatbuffers::GetString(table.name()),
          .type = decode_field_type(table, position),
          .nullable = table.nullable(),
          .metadata = decode_metadata(table.metadata()),
          .dictionary_id = encoding != nullptr ? encoding->id() : 0,
          .is_ordered = encoding != nullptr && encoding->is_ordered()};
}

// The type code and the table of a field's union, which have to be written together. The
// constructor converts implicitly, so encode_type can return the result of any Create function,
// and it takes the code from the table's type, so the two always match.
struct EncodedType {
  template <class Table>
  EncodedType(wire::Offset<Table> offset)
      : code(wire::TypeTraits<Table>::enum_value), table(offset.Union()) {}

  wire::Type code;
  wire::Offset<void> table;
};

wire::Offset<wire::Int> encode_integer(wire::Builder& builder, TypeId id) {
  // `id` must be one of INTEGER_TYPES, as the search has no result to give for any other.
  const IntegerType& type = *std::ranges::find(INTEGER_TYPES, id, &IntegerType::id);
  return wire::CreateInt(builder, type.bit_width, type.is_signed);
}

EncodedType encode_type(wire::Builder& builder, const DataType& type) {
  // The reverse of the cast in decode_unit, resting on the same numbering.
  const auto unit = static_cast<wire::TimeUnit>(type.unit);
  // For a dictionary the values' type is written here, and encode_field writes that of the keys.
  // The value must be a string type: the default case looks at `type.id`, which is right for plain
  // integers alone.
  switch (type.is_dictionary() ? type.value : type.id) {
    case TypeId::Boolean: return wire::CreateBool(builder);
    case TypeId::Float32: return wire::CreateFloatingPoint(builder, wire::Precision::Single);
    case TypeId::Float64: return wire::CreateFloatingPoint(builder, wire::Precision::Double);
    case TypeId::Date32: return wire::CreateDate(builder, wire::DateUnit::Day);
    case TypeId::Timestamp:
      if (!type.time_zone) return wire::CreateTimestamp(builder, unit);
      return wire::CreateTimestamp(builder, unit, builder.CreateString(*type.time_zone));
    case TypeId::Duration: return wire::CreateDuration(builder, unit);
    case TypeId::Utf8: return wire::CreateUtf8(builder);
    case TypeId::LargeUtf8: return wire::CreateLargeUtf8(builder);
    default: return encode_integer(builder, type.id);
  }
}

wire::Offset<wire::Field> encode_field(wire::Builder& builder, const Field& field) {
  // The name, type, encoding, children and metadata are all finished before CreateField begins the
  // table that holds them.
  const auto name = builder.CreateString(field.name);
  const EncodedType type = encode_type(builder, field.type);
  // Stays null for a plain field, which leaves the encoding out. Decoding takes that absence as
  // the sign of a plain type.
  wire::Offset<wire::DictionaryEncoding> encoding;
  if (field.type.is_dictionary()) {
    encoding = wire::CreateDictionaryEncoding(
        builder, field.dictionary_id, encode_integer(builder, field.type.key), field.is_ordered);
  }
  // Some readers insist on the list of children, even when it is empty.
  const auto children = builder.CreateVector(std::vector<wire::Offset<wire::Field>>());
  const auto metadata = encode_metadata(builder, field.metadata);
  return wire::CreateField(builder, name, field.nullable, type.code, type.table, encoding, children,
                           metadata);
}

}  // namespace

Schema decode_schema(const wire::Schema& table) {
  if (table.endianness() != wire::Endianness::Little) {
    throw Error("Arrow IPC endianness does not match this host; byte-swapping is not supported");
  }
  if (table.fields() == nullptr) throw Error("footer schema has no fields vector");
  Schema schema{.fields = {}, .metadata = decode_metadata(table.metadata())};
  schema.fields.reserve(table.fields()->size());
  for (const wire::Field* field : *table.fields()) {
    // The size before the insertion, plus 1, is the field's position counted from 1, as used in
    // messages about a field without a name.
    schema.fields.push_back(decode_field(*field, schema.fields.size() + 1));
  }
  return schema;
}

Metadata decode_metadata(const wire::KeyValues* pairs) {
  Metadata metadata;
  // Absent metadata and an empty list both give an empty map.
  if (pairs == nullptr) return metadata;
  for (const wire::KeyValue* pair : *pairs) {
    // Left out, either would hide every entry whose table shares its vtable.
    if (pair->key() == nullptr || pair->value() == nullptr) {
      throw Error("a metadata entry has no key or no value");
    }
    // The last of several entries with the same key wins: after `a` = 1 and `a` = 2 the map holds
    // 2.
    metadata.insert_or_assign(pair->key()->str(), pair->value()->str());
  }
  return metadata;
}

wire::Offset<wire::Schema> encode_schema(wire::Builder& builder, const Schema& schema) {
  std::vector<wire::Offset<wire::Field>> fields;
  fields.reserve(schema.fields.size());
  // Every field is finished before the vector of their offsets is begun.
  for (const Field& field : schema.fields) fields.push_back(encode_field(builder, field));
  const auto field_list = builder.CreateVector(fields);
  const auto metadata = encode_metadata(builder, schema.metadata);
  return wire::CreateSchema(builder, wire::Endianness::Little, field_list, metadata);
}

wire::Offset<wire::KeyValues> encode_metadata(wire::Builder& builder, const Metadata& metadata) {
  // The null offset leaves the field out, which decode_metadata reads back as an empty map.
  if (metadata.empty()) return {};
  std::vector<wire::Offset<wire::KeyValue>> pairs;
  // The map is sorted by key, so equal metadata is written in the same order, whatever order it
  // was filled in.
  for (const auto& [key, value] : metadata) {
    // Made in a statement of its own so that the key is always written before the value. As
    // arguments of one call the two strings could be created in either order, and the bytes could
    // differ between compilers.
    const auto key_text = builder.CreateString(key);
    pairs.push_back(wire::CreateKeyValue(builder, key_text, builder.CreateString(value)));
  }
  return builder.CreateVector(pairs);
}

}  // namespace quarvel::arrow
