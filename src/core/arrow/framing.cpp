/*
 * Reads an exact number of bytes from a place in a file, or throws, and on top of that reads
 * metadata into a buffer of its own.
 */
#include "core/arrow/framing.h"

#include <fmt/core.h>

namespace quarvel::arrow {

void read_exactly(const support::File& file, std::uint64_t offset, support::MutableBytes to) {
  if (file.read_at(offset, to) != to.size()) throw TruncatedFile();
}

support::RawArray<std::byte> read_metadata(const support::File& file, std::uint64_t offset,
                                           std::uint64_t length, std::string_view label) {
  // Lengths come from the file, so they are bounded before memory is set aside for them. Exactly
  // 64 MiB still passes.
  if (length > MAX_METADATA_LENGTH) {
    throw Error(fmt::format("{} metadata length exceeds the 64 MiB safety limit", label));
  }
  support::RawArray<std::byte> bytes =
      support::allocating(length, fmt::format("a {} metadata buffer", label),
                          [&] { return support::RawArray<std::byte>(length); });
  read_exactly(file, offset, bytes.span());
  return bytes;
}

}  // namespace quarvel::arrow
