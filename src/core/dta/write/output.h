// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/support/bytes.h"
#include "core/support/file.h"
#include "core/support/interrupt.h"

namespace quarvel::dta {

// The file being written, behind a buffer. Every flush also polls, so whatever writes much can be
// interrupted. Every failure of its own is a DtaWriteError.
class Output {
 public:
  // The file must be empty.
  Output(support::File& file, const support::InterruptPoll& poll);

  std::uint64_t position() const { return flushed_ + pending_.size(); }

  void put(std::string_view bytes);
  // The low `width` bytes of the number, little-endian.
  void put_number(std::uint64_t number, std::size_t width);
  void put_zeros(std::size_t count);
  // The text, which is no longer than `width`, and NULs up to that.
  void put_field(std::string_view text, std::size_t width);
  // What contents() writes, between <tag> and </tag>.
  template <class Contents>
  void put_element(std::string_view tag, Contents&& contents) {
    put_tag("<", tag);
    contents();
    put_tag("</", tag);
  }

  // Passes over `count` bytes that write_at() is to fill, and gives their offset.
  std::uint64_t reserve(std::uint64_t count);
  // Bypasses the buffer. Any number of threads may call it at once.
  void write_at(std::uint64_t offset, support::Bytes bytes) const;

  void flush();
  void poll() const { poll_(); }

 private:
  void put_tag(std::string_view opening, std::string_view tag);

  support::File& file_;
  const support::InterruptPoll& poll_;
  std::string pending_;
  std::uint64_t flushed_ = 0;
};

}  // namespace quarvel::dta
