/*
 * Turns one string variable's fixed-width cells in a block of rows into string views. A first pass
 * cuts the texts out, and a second one decodes them only if some cell held a non-ASCII byte. Both
 * passes work on buffers that are reused from call to call, so a result must be used or copied
 * before the next call.
 */
#include "core/dta/read/string_cells.h"

#include "core/support/memory.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

// No byte decodes to more than one three-byte character.
constexpr std::size_t MAX_DECODED_BYTES_PER_BYTE = 3;

// The cutter loads whole words, so at the last cell it may read past the block's end.
static_assert(RowBlock::SLACK >= support::CellCutter::WORD_BYTES);

}  // namespace

std::span<const std::string_view> StringCells::texts(const RowBlock& block,
                                                     const DtaVariable& variable,
                                                     TextEncoding encoding) {
  const std::size_t width = variable.type.width;
  support::allocating(block.rows * sizeof(std::string_view), "the texts of a block of rows",
                      [&] { texts_.resize(block.rows); });
  support::CellCutter cutter;
  const std::byte* cell = block.bytes + variable.offset;
  // With offset 10 and stride 50, row 2's cell starts at byte 110.
  for (std::size_t row = 0, stride = block.stride; row < texts_.size(); ++row) {
    texts_[row] = cutter.text_of(cell + row * stride, width);
  }
  if (cutter.saw_non_ascii()) decode_non_ascii(width, encoding);
  return texts_;
}

void StringCells::decode_non_ascii(std::size_t width, TextEncoding encoding) {
  decoded_.clear();
  // The views would not survive its growth.
  const std::size_t most = texts_.size() * width * MAX_DECODED_BYTES_PER_BYTE;
  // Reserves for the worst case: 100 rows of width 20 need 6000 bytes.
  support::allocating(most, "the decoded texts of a block of rows",
                      [&] { decoded_.reserve(most); });
  for (std::string_view& text : texts_) {
    if (is_already_decoded(encoding, text)) continue;
    const std::size_t start = decoded_.size();
    append_decoded(decoded_, encoding, text);
    // The text just appended is the buffer's tail, so the view needs no length.
    text = std::string_view(decoded_).substr(start);
  }
}

}  // namespace quarvel::dta
