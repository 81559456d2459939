// From rows to columns, one small tile at a time.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>

namespace quarvel::dta {

// A tile is a strip of the rows, one vector register wide, and so holds the cells of several
// neighbouring variables of one width: its lanes. Its rows can be counted in a byte.
inline constexpr std::size_t STRIP_BYTES = 16;
inline constexpr std::size_t TILE_ROWS = 240;

// Lane after lane, each with room for TILE_ROWS cells.
struct alignas(STRIP_BYTES) Tile {
  std::byte bytes[STRIP_BYTES * TILE_ROWS];

  // The lane of the cell that lies this many bytes into the strip.
  const std::byte* lane(std::size_t offset) const { return bytes + offset * TILE_ROWS; }
};

// Fills a tile from `rows` strips that lie `stride` apart.
using TileLoader = void (*)(const std::byte* strip, std::size_t stride, std::size_t rows, Tile& to);

// Loads every lane, and so reads the whole strip even where it reaches past the last row.
TileLoader all_lanes_loader(std::size_t cell_width);
TileLoader first_lane_loader(std::size_t cell_width);

}  // namespace quarvel::dta
