#include "core/dta/read/string_cells.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/support/bytes.h"
#include "core/support/memory.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::uint64_t LOW_BITS = 0x0101'0101'0101'0101;
constexpr std::uint64_t HIGH_BITS = 0x8080'8080'8080'8080;
constexpr std::size_t WORD_BYTES = sizeof(std::uint64_t);
// No byte decodes to more than one three-byte character.
constexpr std::size_t MAX_DECODED_BYTES_PER_BYTE = 3;

// The length of a cell's text, found a word at a time. Its bytes are or-ed into `seen`.
std::size_t scan_cell(const std::byte* cell, std::size_t width, std::uint64_t& seen) {
  for (std::size_t at = 0;; at += WORD_BYTES) {
    auto word = support::load<std::uint64_t>(cell + at);
    if (width - at < WORD_BYTES) word &= (std::uint64_t{1} << 8 * (width - at)) - 1;
    // The lowest bit set belongs to the first NUL.
    const std::uint64_t nuls = (word - LOW_BITS) & ~word & HIGH_BITS;
    seen |= word & (nuls - 1);
    if (nuls != 0) return at + static_cast<std::size_t>(std::countr_zero(nuls)) / 8;
  }
}

}  // namespace

std::span<const std::string_view> StringCells::texts(const RowBlock& block,
                                                     const DtaVariable& variable,
                                                     TextEncoding encoding) {
  const std::size_t width = variable.type.width;
  support::allocating(block.rows * sizeof(std::string_view), "the texts of a block of rows",
                      [&] { texts_.resize(block.rows); });
  std::uint64_t seen = 0;
  const std::byte* cell = block.bytes + variable.offset;
  for (std::size_t row = 0, stride = block.stride; row < texts_.size(); ++row) {
    const std::byte* start = cell + row * stride;
    texts_[row] = support::as_text({start, scan_cell(start, width, seen)});
  }
  if ((seen & HIGH_BITS) != 0) decode_non_ascii(width, encoding);
  return texts_;
}

void StringCells::decode_non_ascii(std::size_t width, TextEncoding encoding) {
  decoded_.clear();
  // The views would not survive its growth.
  const std::size_t most = texts_.size() * width * MAX_DECODED_BYTES_PER_BYTE;
  support::allocating(most, "the decoded texts of a block of rows",
                      [&] { decoded_.reserve(most); });
  for (std::string_view& text : texts_) {
    if (is_already_decoded(encoding, text)) continue;
    const std::size_t start = decoded_.size();
    append_decoded(decoded_, encoding, text);
    text = std::string_view(decoded_).substr(start);
  }
}

}  // namespace quarvel::dta
