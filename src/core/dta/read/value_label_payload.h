// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dta/read/metadata.h"
#include "core/dta/read/value_label_table.h"

namespace quarvel::dta {

// The body of a value-label table: an offset for each entry, a value for each entry, and the block
// of NUL-terminated texts into which the offsets point.
class ValueLabelPayload {
 public:
  static constexpr std::size_t ENTRY_BYTES = 8;

  // Borrows `bytes`, which lie at `file_offset` and hold at least the entries. Throws for the first
  // entry whose offset is outside the block or inside a character, then for the first whose text
  // has no end.
  ValueLabelPayload(std::string_view bytes, std::size_t entries, std::uint64_t file_offset,
                    const DtaMetadata& metadata);

  ValueLabelTable decode(std::string name) const;

 private:
  std::int32_t number(std::size_t index) const;
  // Only once the offsets are checked.
  std::size_t text_start(std::size_t entry) const {
    return static_cast<std::size_t>(number(entry));
  }
  void check_offsets() const;
  void check_terminators() const;

  const DtaMetadata& metadata_;
  std::uint64_t file_offset_;
  std::size_t entries_;
  std::string_view numbers_;
  std::string_view text_;
};

}  // namespace quarvel::dta
