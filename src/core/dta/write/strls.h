// A strL cell points to a record in a later section. The first row that holds a text owns its
// record, and a text is known by its address, so no content is copied, hashed or compared.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/dta/write/column_window.h"
#include "core/dta/write/output.h"
#include "core/stata/release.h"

namespace quarvel::dta {

// The texts of one strL variable, each with the cell that points to its record.
class StrlColumnPlan {
 public:
  // 0, which is also the cell of an empty text, when the text is not there.
  std::uint64_t find(const char* identity) const {
    return slots_.empty() ? 0 : slots_[slot_of(identity)].cell;
  }
  // The text is not there yet.
  void add(const char* identity, std::uint64_t cell);

 private:
  struct Slot {
    const char* identity = nullptr;
    std::uint64_t cell = 0;
  };

  std::size_t slot_of(const char* identity) const;

  std::vector<Slot> slots_;  // open addressing; a power of two, at most half full
  std::size_t count_ = 0;
};

class StrlPlan {
 public:
  // Reads every strL cell, and checks each distinct text. It only polls through `output`.
  StrlPlan(std::span<ColumnWindow> columns, std::size_t rows, stata::Release release,
           const Output& output);

  // The cell of a row that is in the window of strL variable number `variable`, from 0.
  std::uint64_t cell(std::size_t variable, const ColumnWindow& column, std::size_t row) const;

  // By observation, and within one by variable.
  void write_records(Output& output, std::span<ColumnWindow> columns) const;

 private:
  struct Record {
    std::size_t row;
    std::size_t variable;
    const char* identity;
  };

  void plan_row(std::size_t variable, ColumnWindow& column, std::size_t row);
  std::uint64_t pointer_to(const Record& record) const;

  std::size_t variable_bits_;
  std::vector<StrlColumnPlan> plans_;
  std::vector<Record> records_;
};

}  // namespace quarvel::dta
