#pragma once

#include <cstdint>

namespace quarvel::arrow {

enum class Compression : std::uint8_t { Uncompressed, Lz4, Zstd };

}  // namespace quarvel::arrow
