// Building Arrow arrays on any thread. Checksums cover the bytes under a null, so those are zero.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/arrow/array.h"
#include "core/columns/string_dictionary.h"
#include "core/support/memory.h"

namespace quarvel::bridge {

// A validity bitmap that costs nothing until the first null.
class NullMask {
 public:
  explicit NullMask(std::size_t rows) : rows_(rows) {}

  void set_null(std::size_t row) {
    if (count_++ == 0) {
      const std::size_t bytes = arrow::bitmap_size(rows_);
      support::allocating(bytes, "an Arrow validity bitmap",
                          [&] { bits_.assign(bytes, std::byte{0xFF}); });
    }
    bits_[row / 8] &= ~(std::byte{1} << (row % 8));
  }

  arrow::Array applied_to(arrow::Array array) && {
    array.validity = arrow::Buffer::adopt(std::move(bits_));
    array.null_count = count_;
    return array;
  }

 private:
  std::size_t rows_;
  std::size_t count_ = 0;
  std::vector<std::byte> bits_;
};

// The memory of an array's buffer, still to be filled.
template <class T>
support::RawArray<T> fresh_array(std::size_t length) {
  return support::allocating(length * sizeof(T), "an Arrow array",
                             [&] { return support::RawArray<T>(length); });
}

// Without a copy: `values` must outlive the array.
template <class T>
arrow::Array view_array(const arrow::DataType& type, std::span<const T> values) {
  return {type, values.size(), arrow::Buffer::borrow(values)};
}

// An array of convert(value), and of a null where is_null(value).
template <class From, class IsNull, class Convert>
arrow::Array convert_array(const arrow::DataType& type, std::span<const From> values,
                           IsNull is_null, Convert convert) {
  using To = std::invoke_result_t<Convert, From>;
  auto converted = fresh_array<To>(values.size());
  NullMask nulls(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (is_null(values[row])) {
      nulls.set_null(row);
      converted[row] = 0;
    } else {
      converted[row] = convert(values[row]);
    }
  }
  return std::move(nulls).applied_to(
      {type, values.size(), arrow::Buffer::adopt(std::move(converted))});
}

template <class From, class Convert>
arrow::Array convert_array(const arrow::DataType& type, std::span<const From> values,
                           Convert convert) {
  return convert_array(
      type, values, [](From) { return false; }, convert);
}

// Takes exactly `rows` strings, and gives Utf8 if that can hold them, or else LargeUtf8.
class StringArrayBuilder {
 public:
  explicit StringArrayBuilder(std::size_t rows);

  // `text` is valid UTF-8.
  void push(std::string_view text);
  void push_null();

  arrow::Array finish() &&;

 private:
  support::GrowingArray<char> text_;
  support::RawArray<std::int64_t> offsets_;
  NullMask nulls_;
  std::size_t rows_ = 0;
};

// The same array as the builder would make of each row's text.
arrow::Array flatten_dictionary(const columns::DictStringStorage& storage);

// Throws if two of a factor's levels are the same text, or both null.
void check_distinct_levels(std::string_view column, const arrow::Array& levels);

}  // namespace quarvel::bridge
