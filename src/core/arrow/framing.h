// What surrounds the metadata and the data of an IPC file.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/arrow/error.h"
#include "core/support/file.h"
#include "core/support/memory.h"

namespace quarvel::arrow {

inline constexpr std::string_view MAGIC = "ARROW1";
inline constexpr std::uint32_t CONTINUATION_MARKER = 0xFFFF'FFFF;
// Of every message and buffer that is written.
inline constexpr std::size_t IPC_ALIGNMENT = 64;
// Of a footer or a message header that is read.
inline constexpr std::size_t MAX_METADATA_LENGTH = std::size_t{64} << 20;
inline constexpr unsigned MAX_TABLES = 1'000'000;

// Where a message lies. One that comes from a footer lies inside the file, so sums cannot overflow.
struct IpcBlock {
  std::uint64_t offset;
  std::uint64_t metadata_length;
  std::uint64_t body_length;

  std::uint64_t body_start() const { return offset + metadata_length; }
};

void read_exactly(const support::File& file, std::uint64_t offset, support::MutableBytes to);

// `label` names the metadata in the Error for a length that is refused.
support::RawArray<std::byte> read_metadata(const support::File& file, std::uint64_t offset,
                                           std::uint64_t length, std::string_view label);

}  // namespace quarvel::arrow
