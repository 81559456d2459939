// The table of contents at the end of an IPC file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/framing.h"
#include "core/arrow/type.h"

namespace quarvel::arrow {

// What each block adds to an encoded footer.
inline constexpr std::size_t ENCODED_BLOCK_SIZE = 24;

struct Footer {
  Schema schema;
  std::vector<IpcBlock> dictionary_blocks = {};
  std::vector<IpcBlock> batch_blocks = {};
  Metadata metadata = {};
};

// Reads nothing else. Every type of the result can be decoded and every block lies in the file.
Footer read_arrow_footer(const support::File& file);

std::string encode_footer(const Footer& footer);

// False for a footer of more tables than a reader will look at.
bool is_readable_footer(std::string_view encoded);

}  // namespace quarvel::arrow
