// The flat Arrow types, and the schema that names a file's columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::arrow {

enum class TypeId : std::uint8_t {
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float32,
  Float64,
  Date32,
  Timestamp,
  Duration,
  Utf8,
  LargeUtf8,
  Dictionary,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };

constexpr bool is_string(TypeId id) { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }

// Members that a type has no use for keep their defaults, so that types compare member by member.
struct DataType {
  DataType(TypeId type_id = TypeId::Boolean) : id(type_id) {}

  static DataType timestamp(TimeUnit unit, std::optional<std::string> time_zone = std::nullopt);
  static DataType duration(TimeUnit unit);
  // `key` is a signed integer and `value` a string.
  static DataType dictionary(TypeId key, TypeId value);

  bool is_dictionary() const { return id == TypeId::Dictionary; }
  bool operator==(const DataType&) const = default;

  TypeId id;
  TimeUnit unit = TimeUnit::Second;
  TypeId key = TypeId::Int32;
  TypeId value = TypeId::Utf8;
  std::optional<std::string> time_zone;
};

// The bytes of one value, of one key of a dictionary, or of one offset of a string; 0 for Boolean.
std::size_t byte_width(const DataType& type);

// The buffers of an array apart from its validity bitmap.
inline std::size_t data_buffer_count(const DataType& type) { return is_string(type.id) ? 2 : 1; }

// Such as `Timestamp(µs, "UTC")`. Data signatures hash this form, so it must never change.
std::string data_type_text(const DataType& type);

// Calls action(std::int8_t{}) or its like for the key type of a dictionary.
template <class Action>
decltype(auto) visit_key(const DataType& type, Action&& action) {
  switch (type.key) {
    case TypeId::Int8: return action(std::int8_t{});
    case TypeId::Int16: return action(std::int16_t{});
    case TypeId::Int32: return action(std::int32_t{});
    default: return action(std::int64_t{});
  }
}

// The same for the offset type of a string.
template <class Action>
decltype(auto) visit_offset(const DataType& type, Action&& action) {
  return type.id == TypeId::Utf8 ? action(std::int32_t{}) : action(std::int64_t{});
}

using Metadata = std::map<std::string, std::string, std::less<>>;

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  Metadata metadata = {};
  // For dictionaries only.
  std::int64_t dictionary_id = 0;
  bool is_ordered = false;
};

struct Schema {
  std::vector<Field> fields;
  Metadata metadata;
};

}  // namespace quarvel::arrow
