/*
 * Makes the types that carry parameters, and answers for any type how wide its items are and how
 * it is written as text. Widths and names come from one table indexed by TypeId, and unit symbols
 * from another indexed by TimeUnit, so a change to either enum must be matched here.
 */
#include "core/arrow/type.h"

#include <fmt/core.h>

#include <string_view>

#include "core/support/quoting.h"

namespace quarvel::arrow {
namespace {

struct TypeFacts {
  std::string_view name;
  // For strings this is the width of an offset. Boolean has 0 because its values are bits, and
  // Dictionary because its width is that of its key.
  std::size_t width;
};

// In the order of TypeId.
constexpr TypeFacts TYPE_FACTS[] = {
    {"Boolean", 0},   {"Int8", 1},       {"Int16", 2},     {"Int32", 4},    {"Int64", 8},
    {"UInt8", 1},     {"UInt16", 2},     {"UInt32", 4},    {"UInt64", 8},   {"Float32", 4},
    {"Float64", 8},   {"Date32", 4},     {"Timestamp", 8}, {"Duration", 8}, {"Utf8", 4},
    {"LargeUtf8", 8}, {"Dictionary", 0},
};

// In the order of TimeUnit.
constexpr std::string_view UNIT_SYMBOLS[] = {"s", "ms", "\xC2\xB5s", "ns"};

const TypeFacts& facts_of(TypeId id) { return TYPE_FACTS[static_cast<std::size_t>(id)]; }

}  // namespace

DataType DataType::timestamp(TimeUnit unit, std::optional<std::string> time_zone) {
  DataType type(TypeId::Timestamp);
  type.unit = unit;
  type.time_zone = std::move(time_zone);
  return type;
}

DataType DataType::duration(TimeUnit unit) {
  DataType type(TypeId::Duration);
  type.unit = unit;
  return type;
}

DataType DataType::dictionary(TypeId key, TypeId value) {
  DataType type(TypeId::Dictionary);
  type.key = key;
  type.value = value;
  return type;
}

std::size_t byte_width(const DataType& type) {
  // A dictionary of Int8 keys and Utf8 values gives 1, the width of a key.
  return facts_of(type.is_dictionary() ? type.key : type.id).width;
}

std::string data_type_text(const DataType& type) {
  const std::string_view name = facts_of(type.id).name;
  if (type.is_dictionary()) {
    return fmt::format("{}({}, {})", name, facts_of(type.key).name, facts_of(type.value).name);
  }
  if (type.id != TypeId::Timestamp && type.id != TypeId::Duration) return std::string(name);
  const std::string_view unit = UNIT_SYMBOLS[static_cast<std::size_t>(type.unit)];
  // A Duration has no time zone and ends here, as in `Duration(ms)`.
  if (!type.time_zone) return fmt::format("{}({})", name, unit);
  return fmt::format("{}({}, {})", name, unit, support::debug_quoted(*type.time_zone));
}

}  // namespace quarvel::arrow
