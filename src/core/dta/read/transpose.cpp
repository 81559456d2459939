/*
 * Copies fixed-width cells that lie row by row into a tile that holds them lane by lane. One
 * loader turns whole squares of cells with vector shuffles and copies the leftover rows singly,
 * while the other copies just the first lane. The cell width picks a template instance, which is
 * handed out as a plain function pointer, so the choice need not be repeated for each tile.
 */
#include "core/dta/read/transpose.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/support/bytes.h"

namespace quarvel::dta {
namespace {

template <class Cell>
void copy_lane(const std::byte* from, std::size_t stride, std::size_t rows, std::byte* to) {
#pragma GCC unroll 8
  for (std::size_t row = 0; row < rows; ++row) {
    support::store(to + row * sizeof(Cell), support::load<Cell>(from + row * stride));
  }
}

// The compiler's portable vector types.
template <class Cell>
struct VectorOf {
  using Type [[gnu::vector_size(STRIP_BYTES)]] = Cell;
};

// As many rows as a strip has lanes.
template <class Cell>
struct Square {
  // 16 rows for 1-byte cells, 4 for 4-byte cells and 2 for 8-byte cells.
  static constexpr std::size_t SIDE = STRIP_BYTES / sizeof(Cell);
  using Vector = typename VectorOf<Cell>::Type;

  // a[First], b[First], a[First + 1], b[First + 1] and so on.
  template <std::size_t First, std::size_t... Lane>
  static Vector interleave(Vector a, Vector b, std::index_sequence<Lane...>) {
    // Indices from SIDE upwards select from `b`. With SIDE 4, First 0 gives 0, 4, 1, 5 and First 2
    // gives 2, 6, 3, 7.
    return __builtin_shufflevector(a, b, (First + Lane / 2 + Lane % 2 * SIDE)...);
  }

  // Each perfect shuffle moves one bit of a cell's row number into its lane number.
  template <std::size_t... Row>
  static void transpose(const std::byte* from, std::size_t stride, std::byte* to,
                        std::index_sequence<Row...> all) {
    std::array<Vector, SIDE> rows{support::load<Vector>(from + Row * stride)...};
#pragma GCC unroll 4
    for (std::size_t bit = 1; bit < SIDE; bit *= 2) {
      // The braces build a whole new array before it is assigned, so each new row is made from old
      // ones. With SIDE 4, row 0 becomes a0 c0 a1 c1 and row 2 becomes b0 d0 b1 d1; the second
      // round makes row 0 a0 b0 c0 d0.
      rows = {interleave<Row % 2 * SIDE / 2>(rows[Row / 2], rows[Row / 2 + SIDE / 2], all)...};
    }
    (support::store(to + Row * sizeof(Cell) * TILE_ROWS, rows[Row]), ...);
  }
};

template <class Cell>
void load_all_lanes(const std::byte* strip, std::size_t stride, std::size_t rows, Tile& to) {
  constexpr std::size_t SIDE = Square<Cell>::SIDE;
  std::size_t row = 0;
  for (; row + SIDE <= rows; row += SIDE) {
    Square<Cell>::transpose(strip + row * stride, stride, to.bytes + row * sizeof(Cell),
                            std::make_index_sequence<SIDE>{});
  }
  // Fewer than SIDE rows are left here. With 10 rows of 4-byte cells, the squares take rows 0 to 7
  // and this loop copies rows 8 and 9 in four lanes. A full tile of 240 rows leaves none.
  for (std::size_t offset = 0; row < rows && offset < STRIP_BYTES; offset += sizeof(Cell)) {
    copy_lane<Cell>(strip + row * stride + offset, stride, rows - row,
                    to.bytes + offset * TILE_ROWS + row * sizeof(Cell));
  }
}

template <class Cell>
void load_first_lane(const std::byte* strip, std::size_t stride, std::size_t rows, Tile& to) {
  // Reads one cell from each strip, so the rest of a strip need not be readable.
  copy_lane<Cell>(strip, stride, rows, to.bytes);
}

template <class Choose>
TileLoader for_width(std::size_t cell_width, Choose choose) {
  switch (cell_width) {
    case 1: return choose(std::uint8_t{});
    case 2: return choose(std::uint16_t{});
    case 4: return choose(std::uint32_t{});
    // Any width other than 1, 2 or 4 is treated as 8. The argument's value is unused; it only
    // carries the type.
    default: return choose(std::uint64_t{});
  }
}

}  // namespace

TileLoader all_lanes_loader(std::size_t cell_width) {
  return for_width(cell_width, []<class Cell>(Cell) { return &load_all_lanes<Cell>; });
}

TileLoader first_lane_loader(std::size_t cell_width) {
  return for_width(cell_width, []<class Cell>(Cell) { return &load_first_lane<Cell>; });
}

}  // namespace quarvel::dta
