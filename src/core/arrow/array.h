#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/arrow/bitmap.h"
#include "core/arrow/buffer.h"
#include "core/arrow/type.h"

namespace quarvel::arrow {

// Some rows of one column. There is no row offset: row 0 is at the start of `validity`, of
// `offsets` and, but for strings, of `values`.
struct Array {
  DataType type;
  std::size_t length = 0;
  // The values; the bits of a Boolean, the keys of a dictionary, the text of all strings.
  Buffer values = {};
  // Strings only: length + 1 positions in `values`. The first need not be 0.
  Buffer offsets = {};
  // A set bit for each row that holds a value. Only looked at when there are nulls.
  Buffer validity = {};
  std::size_t null_count = 0;
  // Dictionaries only: the strings that the keys stand for.
  std::shared_ptr<const Array> dictionary = nullptr;

  bool is_null(std::size_t row) const { return null_count > 0 && !bit_at(validity.bytes(), row); }

  // The values of a fixed-width type, or the keys of a dictionary.
  template <class T>
  std::span<const T> values_as() const {
    return values.as<T>().first(length);
  }

  std::string_view string_at(std::size_t row) const {
    return visit_offset(type, [&]<class Offset>(Offset) {
      const std::span<const Offset> at = offsets.as<Offset>();
      return support::as_text(values.bytes().subspan(
          static_cast<std::size_t>(at[row]), static_cast<std::size_t>(at[row + 1] - at[row])));
    });
  }
};

// No rows of `type`, with the one offset that strings need. Not for a dictionary.
Array empty_array(const DataType& type);

// Where an array lies, for a refusal of its texts to name: "column `x` row 3", counting rows from
// `first_row`, or "the dictionary of column `x` entry 3". Without a column, the refusal names none.
struct ArrayPlace {
  std::string_view column;
  bool is_dictionary = false;
  std::uint64_t first_row = 0;
};

// Throws Error unless the buffers are long enough, the null count is the bitmap's, offsets cut
// valid UTF-8 between characters, and keys name entries of a dictionary of the right type. The
// dictionary's own content is left to a call of its own, as many arrays share it.
// The message starts with `context`.
void validate(const Array& array, std::string_view context, const ArrayPlace& place = {});

// The first row of strings, counting from 0, whose text holds `byte`. Null rows do not count.
std::optional<std::size_t> first_string_holding(const Array& strings, char byte);

// Among rows [start, start + length), which exist.
std::size_t count_nulls(const Array& array, std::size_t start, std::size_t length);

// Rows [start, start + length), which exist. Copies only a bitmap that would start inside a byte.
Array slice(const Array& array, std::size_t start, std::size_t length);

// The rows of one or more arrays of one type, in new buffers. Dictionary arrays must share their
// dictionary. Throws Error when the text outgrows the offsets.
Array concatenate(std::span<const Array> parts);

// The one form in which rows are written and hashed: validity (empty without nulls), offsets for
// strings, values. Each is cut to the rows, offsets start at 0, and no bit is set past the end.
std::vector<Buffer> canonical_buffers(const Array& array);

}  // namespace quarvel::arrow
