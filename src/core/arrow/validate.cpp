/*
 * Checks that an array's buffers bear out what its length, type and null count claim, so that
 * later code can index them. The null count is compared with the bitmap first, then the values are
 * checked by type: fixed widths by size, strings by offsets and UTF-8, dictionaries by their keys.
 * The usual case takes quick passes over whole buffers, and rows are looked at one by one only to
 * find a fault or to excuse a null. Each failure is an Error that the entry point prefixes with
 * its context.
 */
#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/arrow/array.h"
#include "core/arrow/error.h"
#include "core/support/utf8.h"

namespace quarvel::arrow {
namespace {

void require_items(const Buffer& buffer, std::size_t count, std::size_t width,
                   std::string_view what) {
  // Dividing the size avoids count * width, which could overflow. A buffer of 10 bytes holds 2
  // items of width 4, so a count of 3 is refused. The width must not be 0.
  if (buffer.size() / width < count) throw Error(fmt::format("{} buffer is too short", what));
}

void validate_nulls(const Array& array) {
  // Without nulls the bitmap is not looked at, so it may be empty.
  if (array.null_count == 0) return;
  require_items(array.validity, bitmap_size(array.length), 1, "validity");
  const std::size_t nulls = count_clear_bits(array.validity.bytes(), 0, array.length);
  if (nulls != array.null_count) {
    throw Error(fmt::format("null count is {}, but the validity bitmap holds {} nulls",
                            array.null_count, nulls));
  }
}

// Without an early exit, so that it vectorises.
template <class Offset>
bool is_ascending(std::span<const Offset> offsets) {
  unsigned descents = 0;
  for (std::size_t index = 1; index < offsets.size(); ++index) {
    // Equal neighbours are no descent: they enclose an empty string.
    descents |= offsets[index] < offsets[index - 1];
  }
  return descents == 0;
}

// "column `c` row 25", counted from 1 in the file, or "row 2" of an array that is no column's.
std::string row_text(const ArrayPlace& place, std::size_t row) {
  // With a first row of 20, row 4 of the array is item 25.
  const std::uint64_t item = place.first_row + row + 1;
  if (place.column.empty()) return fmt::format("row {}", item);
  return fmt::format("column `{}` row {}", place.column, item);
}

// The first row, counting from 0, whose text is not valid UTF-8, where the texts together are not.
template <class Offset>
std::size_t first_invalid_row(std::string_view text, std::span<const Offset> offsets) {
  std::size_t row = 0;
  // The last row is returned untested: valid strings joined together are valid, so if no earlier
  // row is at fault, it must be the last. Three rows have four offsets, and the loop tests rows 0
  // and 1.
  for (; row + 2 < offsets.size(); ++row) {
    const auto begin = static_cast<std::size_t>(offsets[row]);
    const auto length = static_cast<std::size_t>(offsets[row + 1] - offsets[row]);
    if (!support::is_valid_utf8(text.substr(begin, length))) break;
  }
  return row;
}

template <class Offset>
Error invalid_utf8(std::string_view text, std::span<const Offset> offsets,
                   const ArrayPlace& place) {
  // The search for the row is made only when there is a column to name, and only after the check
  // has failed.
  if (place.column.empty()) return Error("strings are not valid UTF-8");
  const std::size_t row = first_invalid_row(text, offsets);
  if (place.is_dictionary) {
    return Error(fmt::format("the dictionary of column `{}` entry {} is not valid UTF-8",
                             place.column, place.first_row + row + 1));
  }
  return Error(fmt::format("{} is not valid UTF-8", row_text(place, row)));
}

template <class Offset>
void validate_strings(const Array& array, const ArrayPlace& place) {
  // One offset more than there are rows, since each string ends where the next begins.
  require_items(array.offsets, array.length + 1, sizeof(Offset), "offsets");
  const std::span<const Offset> offsets = array.offsets.as<Offset>().first(array.length + 1);
  // With the first offset not negative and none descending, every offset lies between 0 and the
  // last. Comparing the last one with the size of the values is then enough for all.
  if (offsets.front() < 0 || !is_ascending(offsets)) throw Error("string offsets are out of order");
  const auto end = static_cast<std::size_t>(offsets.back());
  require_items(array.values, end, 1, "string");

  const std::string_view text = support::as_text(array.values.bytes().first(end));
  // Bytes before the first offset belong to no row and are not checked. Those of null rows are,
  // because validity is not consulted here.
  std::string_view unchecked = text.substr(static_cast<std::size_t>(offsets.front()));
  unchecked.remove_prefix(support::ascii_prefix_length(unchecked));
  // In pure ASCII each byte is a character, so no offset can cut one and the scan below is not
  // needed.
  if (unchecked.empty()) return;
  if (!support::is_valid_utf8(unchecked)) throw invalid_utf8(text, offsets, place);
  // Text that is valid as a whole can still be split wrongly. A character of two bytes with
  // offsets 0, 1 and 2 passes the check above, but offset 1 points at its continuation byte. An
  // offset equal to `end` has no byte to look at.
  const bool cuts_a_character = std::ranges::any_of(offsets, [&](Offset offset) {
    const auto at = static_cast<std::size_t>(offset);
    return at < end && support::is_continuation_byte(text[at]);
  });
  if (cuts_a_character) throw Error("a string offset lies inside a character");
}

template <class Key>
void validate_keys(const Array& array, const ArrayPlace& place) {
  const std::span<const Key> keys = array.values_as<Key>();
  const std::size_t entries = array.dictionary->length;
  // Starting from 0 hides nothing: a negative key still lowers `least`, and 0 is itself an entry
  // unless the dictionary is empty. In that case the loop below decides, and passes when there are
  // no rows or all are null.
  Key least = 0;
  Key greatest = 0;
  for (const Key key : keys) {
    least = std::min(least, key);
    greatest = std::max(greatest, key);
  }
  // cmp_less compares by value, so that -1 counts as less than any size; the sign therefore needs
  // a test of its own.
  const auto is_entry = [&](Key key) { return key >= 0 && std::cmp_less(key, entries); };
  if (is_entry(least) && is_entry(greatest)) return;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    // A null row may hold any key, as nobody is to look it up.
    if (is_entry(keys[row]) || array.is_null(row)) continue;
    throw Error(fmt::format("{} holds key {}, which is outside a dictionary of {} entries",
                            row_text(place, row), keys[row], entries));
  }
}

void validate_dictionary(const Array& array, const ArrayPlace& place) {
  if (!array.dictionary) throw Error("dictionary array has no values");
  // Only the type of the values is compared here. Their own buffers and strings need a separate
  // call of validate().
  if (array.dictionary->type.id != array.type.value) {
    throw Error(fmt::format("{} has values of type {}", data_type_text(array.type),
                            data_type_text(array.dictionary->type)));
  }
  visit_key(array.type, [&]<class Key>(Key) { validate_keys<Key>(array, place); });
}

void validate_values(const Array& array, const ArrayPlace& place) {
  // Boolean has a byte width of 0, by which require_items could not divide, so its bits are
  // counted as bytes of a bitmap.
  if (array.type.id == TypeId::Boolean) {
    require_items(array.values, bitmap_size(array.length), 1, "value");
  } else if (is_string(array.type.id)) {
    visit_offset(array.type, [&]<class Offset>(Offset) { validate_strings<Offset>(array, place); });
  } else {
    // For a dictionary this is the width of a key, so validate_keys finds a buffer that is long
    // enough.
    require_items(array.values, array.length, byte_width(array.type), "value");
    if (array.type.is_dictionary()) validate_dictionary(array, place);
  }
}

}  // namespace

void validate(const Array& array, std::string_view context, const ArrayPlace& place) {
  try {
    // Nulls go first: where there are any, validate_keys asks is_null about rows, and the bitmap
    // must be known to cover them.
    validate_nulls(array);
    validate_values(array, place);
  } catch (const Error& fault) {
    throw Error(fmt::format("{}: {}", context, fault.message()));
  }
}

}  // namespace quarvel::arrow
