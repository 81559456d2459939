/*
 * Cuts, joins and normalises arrays. Slices share the buffers of their source where they can, so
 * the text of a string slice may begin at any position and its last bitmap byte may hold bits of
 * rows beyond it. Joining copies into new buffers that start at 0, and the canonical form removes
 * both leftovers, copying only where they occur.
 */
#include "core/arrow/array.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/arrow/error.h"
#include "core/support/memory.h"

namespace quarvel::arrow {
namespace {

// Starts from zeroed bytes, so append() only has to set bits: those of clear rows and those past
// the end are 0 already.
class BitmapBuilder {
 public:
  explicit BitmapBuilder(std::size_t capacity)
      : bits_(support::allocating(bitmap_size(capacity), "an Arrow validity bitmap",
                                  [&] { return std::vector<std::byte>(bitmap_size(capacity)); })) {}

  template <class BitAt>
  void append(std::size_t count, BitAt bit) {
    // `length_` runs on from call to call, so parts meet at any bit: after a part of 3 rows, row 0
    // of the next goes to bit 3.
    for (std::size_t index = 0; index < count; ++index, ++length_) {
      if (bit(index)) set_bit(bits_, length_);
    }
  }

  Buffer finish() { return Buffer::adopt(std::move(bits_)); }

 private:
  std::vector<std::byte> bits_;
  std::size_t length_ = 0;
};

Buffer slice_bits(const Buffer& bitmap, std::size_t start, std::size_t length) {
  // A start of 16 is byte 2 and can be shared. A start of 10 lies at bit 2 of byte 1, and an Array
  // has no row offset to say so, so the bits are moved to begin at bit 0.
  if (start % 8 == 0) return bitmap.slice(start / 8, bitmap_size(length));
  BitmapBuilder moved(length);
  moved.append(length, [&](std::size_t index) { return bit_at(bitmap.bytes(), start + index); });
  return moved.finish();
}

Buffer canonical_bits(const Buffer& bitmap, std::size_t length) {
  Buffer whole_bytes = bitmap.slice(0, bitmap_size(length));
  const support::Bytes bytes = whole_bytes.bytes();
  // For 11 rows the last of 2 bytes holds 3 of them: shifting it right by 3 shows whether stray
  // bits remain, and the mask 0x07 then clears them in a copy, as the buffer may be shared.
  // Testing the length first also keeps back() away from the empty bitmap of 0 rows.
  if (length % 8 == 0 || (bytes.back() >> (length % 8)) == std::byte{0}) return whole_bytes;
  std::vector<std::byte> cleared(bytes.begin(), bytes.end());
  cleared.back() &= ~(std::byte{0xFF} << (length % 8));
  return Buffer::adopt(std::move(cleared));
}

template <class BitAt>
Buffer join_bits(std::span<const Array> parts, std::size_t length, BitAt bit) {
  BitmapBuilder joined(length);
  for (const Array& part : parts) {
    joined.append(part.length, [&](std::size_t row) { return bit(part, row); });
  }
  return joined.finish();
}

// The part of `values` that the rows take up; not for a Boolean.
Buffer used_values(const Array& array) {
  if (!is_string(array.type.id)) {
    return array.values.slice(0, array.length * byte_width(array.type));
  }
  return visit_offset(array.type, [&]<class Offset>(Offset) {
    const std::span<const Offset> at = array.offsets.as<Offset>();
    // Offsets 5, 7, 9 give the 4 bytes from position 5 on.
    return array.values.slice(static_cast<std::size_t>(at[0]),
                              static_cast<std::size_t>(at[array.length] - at[0]));
  });
}

Buffer join_values(std::span<const Array> parts) {
  std::size_t size = 0;
  for (const Array& part : parts) size += used_values(part).size();
  support::RawArray<std::byte> joined = support::allocating(
      size, "an Arrow buffer", [&] { return support::RawArray<std::byte>(size); });
  std::byte* next = joined.data();
  for (const Array& part : parts) {
    const Buffer used = used_values(part);
    support::copy_bytes(used.bytes(), next);
    next += used.size();
  }
  return Buffer::adopt(std::move(joined));
}

// The offsets that go with join_values().
template <class Offset>
Buffer join_offsets(std::span<const Array> parts, std::size_t length) {
  // Neighbouring parts share the offset where they meet, so there is one more offset than there
  // are rows in all.
  support::RawArray<Offset> joined =
      support::allocating((length + 1) * sizeof(Offset), "Arrow string offsets",
                          [&] { return support::RawArray<Offset>(length + 1); });
  joined[0] = 0;
  Offset* last = joined.data();
  for (const Array& part : parts) {
    const std::span<const Offset> at = part.offsets.as<Offset>().first(part.length + 1);
    // With ascending offsets no end exceeds the part's last one, so this one check covers every
    // sum below.
    if (!support::checked_add(*last, at.back() - at.front()))
      throw Error("string offsets overflow");
    // A slice's first offset need not be 0. Joining 0, 3, 5 with 4, 6 gives a shift of 5 - 4 = 1,
    // so 6 becomes 7 and the result is 0, 3, 5, 7.
    const Offset shift = *last - at.front();
    std::ranges::transform(at.subspan(1), last + 1, [=](Offset end) { return end + shift; });
    last += part.length;
  }
  return Buffer::adopt(std::move(joined));
}

Buffer canonical_offsets(const Array& array) {
  return visit_offset(array.type, [&]<class Offset>(Offset) {
    // Joining a single part moves its offsets down to 0, which matches the text that used_values()
    // cuts out. Offsets that start at 0 are shared.
    if (array.offsets.as<Offset>()[0] != 0) return join_offsets<Offset>({&array, 1}, array.length);
    return array.offsets.slice(0, (array.length + 1) * sizeof(Offset));
  });
}

}  // namespace

Array empty_array(const DataType& type) {
  // Static because the buffer only borrows it. All its bytes are 0, so it also reads as 0 for a
  // narrower offset.
  static constexpr std::int64_t FIRST_OFFSET = 0;
  Array empty{.type = type};
  if (is_string(type.id)) empty.offsets = Buffer::borrow(std::span(&FIRST_OFFSET, 1));
  return empty;
}

std::optional<std::size_t> first_string_holding(const Array& strings, char byte) {
  return visit_offset(strings.type, [&]<class Offset>(Offset) -> std::optional<std::size_t> {
    const std::span<const Offset> at = strings.offsets.as<Offset>().first(strings.length + 1);
    const std::string_view text =
        support::as_text(strings.values.bytes().first(static_cast<std::size_t>(at.back())));
    for (auto from = static_cast<std::size_t>(at.front());;) {
      const std::size_t found = text.find(byte, from);
      if (found == std::string_view::npos) return std::nullopt;
      // The first offset beyond the find is the end of its row. With offsets 0, 2, 2, 5 and a find
      // at 2, that is the 5, so the row is 2 and the empty row 1 is passed over. The text stops at
      // the last offset, so there is such an offset for each find.
      const auto after = std::upper_bound(at.begin(), at.end(), static_cast<Offset>(found));
      const auto row = static_cast<std::size_t>(after - at.begin() - 1);
      if (!strings.is_null(row)) return row;
      // A null row may still have text under it. The search goes on at the row's end, past further
      // finds in it.
      from = static_cast<std::size_t>(*after);
    }
  });
}

std::size_t count_nulls(const Array& array, std::size_t start, std::size_t length) {
  // A range as long as the array is the whole array, whose count is known.
  if (array.null_count == 0 || length == array.length) return array.null_count;
  return count_clear_bits(array.validity.bytes(), start, length);
}

Array slice(const Array& array, std::size_t start, std::size_t length) {
  Array part = array;
  part.length = length;
  part.null_count = count_nulls(array, start, length);
  // A slice without nulls drops the bitmap, which is_null() then does not look at.
  part.validity = part.null_count > 0 ? slice_bits(array.validity, start, length) : Buffer();
  const std::size_t width = byte_width(array.type);
  if (array.type.id == TypeId::Boolean) {
    part.values = slice_bits(array.values, start, length);
  } else if (is_string(array.type.id)) {
    // For strings the width is that of an offset. Rows 2 to 4 keep the four offsets 2 to 5, which
    // still point into the whole, shared text.
    part.offsets = array.offsets.slice(start * width, (length + 1) * width);
  } else {
    part.values = array.values.slice(start * width, length * width);
  }
  return part;
}

Array concatenate(std::span<const Array> parts) {
  // Needs at least one part, even if that has no rows.
  Array whole{.type = parts.front().type, .dictionary = parts.front().dictionary};
  for (const Array& part : parts) {
    whole.length += part.length;
    whole.null_count += part.null_count;
  }
  if (whole.null_count > 0) {
    // Asking is_null() rather than the bitmap lets parts without nulls, whose bitmap may be empty,
    // give set bits.
    whole.validity = join_bits(
        parts, whole.length, [](const Array& part, std::size_t row) { return !part.is_null(row); });
  }
  if (is_string(whole.type.id)) {
    whole.offsets = visit_offset(whole.type, [&]<class Offset>(Offset) {
      return join_offsets<Offset>(parts, whole.length);
    });
  }
  if (whole.type.id == TypeId::Boolean) {
    whole.values = join_bits(parts, whole.length, [](const Array& part, std::size_t row) {
      return bit_at(part.values.bytes(), row);
    });
  } else {
    whole.values = join_values(parts);
  }
  return whole;
}

std::vector<Buffer> canonical_buffers(const Array& array) {
  std::vector<Buffer> buffers;
  buffers.reserve(1 + data_buffer_count(array.type));
  buffers.push_back(array.null_count > 0 ? canonical_bits(array.validity, array.length) : Buffer());
  if (is_string(array.type.id)) buffers.push_back(canonical_offsets(array));
  buffers.push_back(array.type.id == TypeId::Boolean ? canonical_bits(array.values, array.length)
                                                     : used_values(array));
  return buffers;
}

}  // namespace quarvel::arrow
