/*
 * Reads exact byte ranges, either straight into the caller's memory or through the cursor's
 * buffer. Both ways go through read_at_least, which turns a refusal or an early end of the file
 * into a DtaReadError with context and offset. The cursor goes to the file in refill, when the
 * buffer lacks the bytes asked for.
 */
#include "core/dta/read/input.h"

#include <algorithm>
#include <utility>

#include "core/dta/read/error.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t MIN_READ_AHEAD = 1 << 10;
constexpr std::size_t MAX_READ_AHEAD = 128 << 10;

// Fills as much of `to` as the file has, and returns that count.
std::size_t read_at_least(const support::File& file, std::uint64_t offset, std::size_t needed,
                          support::MutableBytes to, std::string_view context) {
  std::size_t count = 0;
  try {
    count = file.read_at(offset, to);
  } catch (const support::IoError& refusal) {
    throw DtaReadError::io(context, offset, refusal.kind());
  }
  // Names the offset where the file ran out, not where the read began.
  if (count < needed) throw DtaReadError::unexpected_end(context, offset + count);
  return count;
}

}  // namespace

void read_exact_at(const support::File& file, std::uint64_t offset, support::MutableBytes to,
                   std::string_view context) {
  read_at_least(file, offset, to.size(), to, context);
}

support::MutableBytes read_buffer(support::RawArray<std::byte>& buffer, std::size_t length) {
  return support::allocating(length, "a file read buffer", [&] { return buffer.scratch(length); });
}

FileCursor::FileCursor(const support::File& file, std::endian order, support::InterruptPoll poll)
    : file_(file), order_(order), poll_(std::move(poll)) {}

std::uint64_t FileCursor::read_unsigned(std::size_t width, std::string_view context) {
  switch (width) {
    case 1: return read_number<std::uint8_t>(context);
    case 2: return read_number<std::uint16_t>(context);
    case 4: return read_number<std::uint32_t>(context);
    // Stands for width 8; any other width would also read eight bytes, so callers must keep to the
    // four allowed.
    default: return read_number<std::uint64_t>(context);
  }
}

void FileCursor::expect_tag(std::string_view tag, std::string_view label,
                            std::string_view context) {
  // Kept because the read moves the position past the tag.
  const std::uint64_t offset = position_;
  if (read(tag.size(), context) != tag) throw DtaReadError::expected_tag(label, offset);
}

void FileCursor::refill(std::uint64_t offset, std::size_t length, std::string_view context) {
  poll_();
  // Starting near or within the buffered range counts as moving forward and doubles the
  // read-ahead, from 1 KiB to 2 KiB and so on up to 128 KiB. A step back or a far jump starts
  // again at 1 KiB.
  const bool onward = offset >= start_ && offset - start_ <= filled_ + MIN_READ_AHEAD;
  const std::size_t ahead = std::clamp(onward ? 2 * filled_ : 0, MIN_READ_AHEAD, MAX_READ_AHEAD);
  start_ = offset;
  // If the allocation or the read throws, the buffer must not pass for holding the bytes at the
  // new offset.
  filled_ = 0;
  const support::MutableBytes room = read_buffer(buffer_, std::max(length, ahead));
  filled_ = read_at_least(file_, offset, length, room, context);
}

}  // namespace quarvel::dta
