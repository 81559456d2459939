/*
 * Gathers small pieces in memory and writes them to the file at explicit offsets. The put
 * functions end in appends to `pending_`, and flush() writes that at `flushed_`, the file offset
 * where the buffer begins. reserve() flushes first and then moves this offset past a gap, which is
 * filled through write_at(), so later buffered bytes land behind the gap.
 */
#include "core/dta/write/output.h"

#include <algorithm>

#include "core/dta/write/error.h"
#include "core/support/memory.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t BUFFER_BYTES = 256 * 1024;
// A buffer that is not yet full takes one more piece of at most BUFFER_BYTES, so this room, had
// once, is all that it ever needs.
constexpr std::size_t BUFFER_ROOM = 2 * BUFFER_BYTES;

template <class Call>
auto with_write_errors(Call call) {
  try {
    return call();
  } catch (const support::IoError& error) {
    throw DtaWriteError::io(error);
  }
}

}  // namespace

Output::Output(support::File& file, const support::InterruptPoll& poll) : file_(file), poll_(poll) {
  if (with_write_errors([&] { return file.size(); }) != 0) {
    throw DtaWriteError::unusable_destination();
  }
  support::allocating(BUFFER_ROOM, "a file write buffer", [&] { pending_.reserve(BUFFER_ROOM); });
}

void Output::put(std::string_view bytes) {
  while (!bytes.empty()) {
    // Less than 256 KiB is held before an append of at most 256 KiB, so the string stays within
    // the room reserved and need not reallocate.
    if (pending_.size() >= BUFFER_BYTES) flush();
    const std::string_view piece = bytes.substr(0, BUFFER_BYTES);
    pending_.append(piece);
    bytes.remove_prefix(piece.size());
  }
}

void Output::put_number(std::uint64_t number, std::size_t width) {
  put(support::as_text(std::as_bytes(std::span(&number, 1)).first(width)));
}

void Output::put_zeros(std::size_t count) {
  while (count > 0) {
    if (pending_.size() >= BUFFER_BYTES) flush();
    const std::size_t piece = std::min(count, BUFFER_BYTES);
    pending_.append(piece, '\0');
    count -= piece;
  }
}

void Output::put_field(std::string_view text, std::size_t width) {
  put(text);
  // A text longer than `width` would wrap this unsigned difference to a huge count.
  put_zeros(width - text.size());
}

void Output::put_tag(std::string_view opening, std::string_view tag) {
  put(opening);
  put(tag);
  put(">");
}

std::uint64_t Output::reserve(std::uint64_t count) {
  flush();
  return std::exchange(flushed_, flushed_ + count);
}

void Output::write_at(std::uint64_t offset, support::Bytes bytes) const {
  with_write_errors([&] { file_.write_at(offset, bytes); });
}

void Output::flush() {
  write_at(flushed_, support::text_bytes(pending_));
  // position() counts the pending bytes, so it is read before they are cleared. A failed write
  // leaves both as they were.
  flushed_ = position();
  pending_.clear();
  poll();
}

}  // namespace quarvel::dta
