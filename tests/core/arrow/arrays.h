// Small arrays from lists, and arrays as lists of texts.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arrow/array.h"

namespace quarvel::testing {

using Texts = std::vector<std::string>;
// A string cell with this very text cannot be told from a null in the results.
inline const std::string NULL_TEXT = "<null>";

// T must have the width that the type stores, as nothing here compares them.
template <class T>
arrow::Array numbers(arrow::DataType type, std::vector<T> values) {
  const std::size_t length = values.size();
  return {std::move(type), length, arrow::Buffer::adopt(std::move(values))};
}

// The bitmap starts as zeros and only gains bits, so the spare bits after the last row stay clear.
template <class IsSet>
arrow::Buffer bits(std::size_t length, IsSet is_set) {
  std::vector<std::byte> bitmap(arrow::bitmap_size(length));
  for (std::size_t row = 0; row < length; ++row) {
    if (is_set(row)) arrow::set_bit(bitmap, row);
  }
  return arrow::Buffer::adopt(std::move(bitmap));
}

// A set validity bit means a value is present, hence the negation. The values under the nulls stay
// as they were, which lets tests put bad data there.
template <class IsNull>
arrow::Array with_nulls(arrow::Array array, IsNull is_null) {
  array.validity = bits(array.length, [&](std::size_t row) { return !is_null(row); });
  array.null_count = arrow::count_clear_bits(array.validity.bytes(), 0, array.length);
  return array;
}

// The offset width picks the type: 4 bytes give Utf8, 8 give LargeUtf8. Offsets begin with 0 and
// gain the running length after each text, so "a", "bb" give 0, 1, 3.
template <class Offset = std::int32_t>
arrow::Array strings(const Texts& texts) {
  std::string joined;
  std::vector<Offset> offsets{0};
  for (const std::string& text : texts) {
    offsets.push_back(static_cast<Offset>((joined += text).size()));
  }
  return {sizeof(Offset) == 4 ? arrow::TypeId::Utf8 : arrow::TypeId::LargeUtf8, texts.size(),
          arrow::Buffer::adopt(std::move(joined)), arrow::Buffer::adopt(std::move(offsets))};
}

// Keys are not compared with the number of levels, so validation tests can pass 7 or -1.
inline arrow::Array factor(std::vector<std::int32_t> keys, const Texts& levels) {
  arrow::Array array = numbers(
      arrow::DataType::dictionary(arrow::TypeId::Int32, arrow::TypeId::Utf8), std::move(keys));
  array.dictionary = std::make_shared<const arrow::Array>(strings(levels));
  return array;
}

inline std::string cell_text(const arrow::Array& array, std::size_t row) {
  using arrow::TypeId;
  // The argument only carries the type to read the values as; its value is ignored.
  const auto number = [&]<class T>(T) { return fmt::format("{}", array.values_as<T>()[row]); };
  // Nulls must be handled first, since a key under a null may point outside the dictionary.
  if (array.is_null(row)) return NULL_TEXT;
  switch (array.type.id) {
    case TypeId::Boolean: return arrow::bit_at(array.values.bytes(), row) ? "true" : "false";
    case TypeId::Int8: return number(std::int8_t{});
    case TypeId::Int16: return number(std::int16_t{});
    case TypeId::Int32:
    case TypeId::Date32: return number(std::int32_t{});
    case TypeId::UInt8: return number(std::uint8_t{});
    case TypeId::UInt16: return number(std::uint16_t{});
    case TypeId::UInt32: return number(std::uint32_t{});
    case TypeId::UInt64: return number(std::uint64_t{});
    case TypeId::Float32: return number(float{});
    case TypeId::Float64: return number(double{});
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return std::string(array.string_at(row));
    case TypeId::Dictionary:
      // Looks the key up and formats that dictionary entry by the same rules, so a null entry also
      // reads as null. The key must be in range, as a negative one would become a huge index.
      return arrow::visit_key(array.type, [&]<class Key>(Key) {
        return cell_text(*array.dictionary, static_cast<std::size_t>(array.values_as<Key>()[row]));
      });
    // Int64, timestamps and durations are all stored as 64-bit integers and print as the bare
    // number, without a unit.
    default: return number(std::int64_t{});
  }
}

// Chunk borders leave no trace, so a result compares equal however its rows were split.
inline Texts texts_of(const std::vector<arrow::Array>& chunks) {
  Texts texts;
  for (const arrow::Array& chunk : chunks) {
    for (std::size_t row = 0; row < chunk.length; ++row) texts.push_back(cell_text(chunk, row));
  }
  return texts;
}

}  // namespace quarvel::testing
