// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/dta/read/input.h"
#include "core/dta/read/metadata.h"

namespace quarvel::dta {

// Names a GSO record by the cell that first had its text. Both numbers count from 1.
struct StrlPointer {
  std::uint32_t variable;
  std::uint64_t observation;

  bool is_empty() const { return variable == 0 && observation == 0; }
  bool names_strl_cell(const DtaMetadata& metadata) const {
    return variable - 1 < metadata.variables.size() &&
           metadata.variables[variable - 1].type.kind == stata::StorageKind::StrL &&
           observation - 1 < metadata.observation_count;
  }
};

// Where the text of each GSO record lies.
class GsoIndex {
 public:
  struct Record {
    std::uint64_t key;
    std::uint64_t offset;
    std::uint32_t length;  // without a terminator
    bool binary;           // else text, which ends at its first NUL
  };

  // Walks the whole section and checks each record, whether or not a cell points at it.
  GsoIndex(FileCursor& in, const DtaMetadata& metadata);

  std::size_t size() const { return records_.size(); }
  const Record& operator[](std::size_t number) const { return records_[number]; }

  // The number of the record for a pointer that names a strL cell.
  std::optional<std::size_t> find(StrlPointer pointer) const {
    const std::size_t number = slots_[slot_of(key_of(pointer))];
    return number == EMPTY ? std::nullopt : std::optional(number);
  }

 private:
  static constexpr std::size_t EMPTY = SIZE_MAX;

  // The cell's number in the data section, whose size the file's length bounds.
  std::uint64_t key_of(StrlPointer pointer) const {
    return (pointer.observation - 1) * metadata_.variables.size() + pointer.variable;
  }
  // The slot that holds the key, or else the one where it belongs.
  std::size_t slot_of(std::uint64_t key) const {
    constexpr std::uint64_t GOLDEN_RATIO = 0x9E37'79B9'7F4A'7C15;
    std::size_t slot = key * GOLDEN_RATIO >> (std::countl_zero(slots_.size()) + 1);
    while (slots_[slot] != EMPTY && records_[slots_[slot]].key != key) {
      slot = (slot + 1) & (slots_.size() - 1);
    }
    return slot;
  }

  void read_record(FileCursor& in, std::uint64_t section_end);
  bool insert(const Record& record);

  const DtaMetadata& metadata_;
  std::vector<Record> records_;
  std::vector<std::size_t> slots_;  // open addressing; a power of two, at most half full
};

}  // namespace quarvel::dta
