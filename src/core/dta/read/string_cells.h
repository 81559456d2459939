// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dta/read/metadata.h"
#include "core/dta/read/row_block.h"

namespace quarvel::dta {

// Cuts and decodes the cells of fixed-width strings. It is one thread's scratch space.
class StringCells {
 public:
  // The text of each row. They stay valid until the block changes, or the next call.
  std::span<const std::string_view> texts(const RowBlock& block, const DtaVariable& variable,
                                          TextEncoding encoding);

 private:
  void decode_non_ascii(std::size_t width, TextEncoding encoding);

  std::vector<std::string_view> texts_;
  std::string decoded_;
};

}  // namespace quarvel::dta
