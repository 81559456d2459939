// Exact reads of a file. Each names what it is for, which a failure then reports with its offset.
// The folder's own header: no other folder includes it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/support/bytes.h"
#include "core/support/file.h"
#include "core/support/interrupt.h"
#include "core/support/memory.h"

namespace quarvel::dta {

// Any number of threads may read at once.
void read_exact_at(const support::File& file, std::uint64_t offset, support::MutableBytes to,
                   std::string_view context);

// Room to read `length` bytes into. What the buffer held is lost.
support::MutableBytes read_buffer(support::RawArray<std::byte>& buffer, std::size_t length);

template <class T>
T load_as(std::endian order, const void* at) {
  const T value = support::load<T>(at);
  return order == std::endian::native ? value : support::swap_bytes(value);
}

// Reads small things through a buffer, which reads further ahead the longer the cursor keeps moving
// forward. It polls for an interrupt whenever it goes to the file.
class FileCursor {
 public:
  explicit FileCursor(const support::File& file, std::endian order = std::endian::native,
                      support::InterruptPoll poll = support::never_interrupted);

  void set_byte_order(std::endian order) { order_ = order; }

  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t offset) { position_ = offset; }
  void skip(std::uint64_t bytes) { position_ += bytes; }

  // The bytes stay valid until the next read.
  std::string_view read_at(std::uint64_t offset, std::size_t length, std::string_view context) {
    if (!holds(offset, length)) refill(offset, length, context);
    position_ = offset + length;
    return support::as_text(buffer_.span().subspan(offset - start_, length));
  }
  std::string_view read(std::size_t length, std::string_view context) {
    return read_at(position_, length, context);
  }

  template <class T>
  T read_number(std::string_view context) {
    return load_as<T>(order_, read(sizeof(T), context).data());
  }
  // `width` is 1, 2, 4 or 8.
  std::uint64_t read_unsigned(std::size_t width, std::string_view context);

  // A mismatch names the tag itself, or else `label`.
  void expect_tag(std::string_view tag) { expect_tag(tag, tag); }
  void expect_tag(std::string_view tag, std::string_view label,
                  std::string_view context = "reading structural tag");

 private:
  bool holds(std::uint64_t offset, std::size_t length) const {
    return offset >= start_ && length <= filled_ && offset - start_ <= filled_ - length;
  }
  void refill(std::uint64_t offset, std::size_t length, std::string_view context);

  const support::File& file_;
  std::endian order_;
  support::InterruptPoll poll_;
  std::uint64_t position_ = 0;
  support::RawArray<std::byte> buffer_;
  std::uint64_t start_ = 0;  // the file offset of the buffer
  std::size_t filled_ = 0;
};

}  // namespace quarvel::dta
