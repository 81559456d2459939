// Decodes the cells that do not depend on their neighbours: numbers, and the pointers of strLs.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/dta/read/metadata.h"
#include "core/dta/read/row_block.h"

namespace quarvel::dta {

// Where the cells of one variable go, and in what form.
struct CellColumn {
  // Converts the cells of one lane of a tile. Returns how many of them are missing, if it counts.
  using Kernel = std::size_t (*)(const std::byte* cells, std::size_t rows, std::byte* to);

  static CellColumn compact(const DtaMetadata& metadata, const DtaVariable& variable,
                            std::span<std::byte> cells);
  static CellColumn doubles(const DtaMetadata& metadata, const DtaVariable& variable,
                            std::span<double> values);
  // Eight bytes each, as the file has them.
  static CellColumn raw(const DtaVariable& variable, std::span<std::uint64_t> cells);

  std::size_t offset;  // within a row
  std::size_t width;
  Kernel kernel;
  std::byte* output;
  std::size_t output_width;
  std::size_t index = 0;  // of its missing count
};

// Any number of threads may decode different blocks at once.
class CellDecoder {
 public:
  explicit CellDecoder(std::vector<CellColumn> columns);

  void decode(const RowBlock& block, std::span<std::uint64_t> missing_counts) const;

 private:
  // The columns that one tile serves.
  struct Strip {
    std::size_t offset;
    TileLoader load;
    std::size_t first_column;
    std::size_t column_count;
  };

  std::vector<CellColumn> columns_;
  std::vector<Strip> strips_;
};

}  // namespace quarvel::dta
