#include "core/dta/read/strl.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/dta/read/gso_index.h"
#include "core/dta/read/input.h"

namespace quarvel::dta {
namespace {

// A cell is the variable and then the observation, each in the file's byte order.
class PointerFormat {
 public:
  explicit PointerFormat(const DtaMetadata& metadata)
      : swap_(metadata.byte_order != std::endian::native),
        variable_bits_(8 * static_cast<int>(tagged_widths(metadata.release).strl_variable)) {}

  StrlPointer decode(std::uint64_t cell) const {
    if (swap_) cell = std::rotl(support::swap_bytes(cell), variable_bits_);
    const std::uint64_t observation = cell >> variable_bits_;
    return {static_cast<std::uint32_t>(cell ^ observation << variable_bits_), observation};
  }

 private:
  bool swap_;
  int variable_bits_;
};

// Goes through the largest blocks of rows, and through each column by column, so that the pointer
// reported does not depend on how the rows were shared out.
void check_pointers(const DtaMetadata& metadata, const ObservationPlan& plan,
                    std::span<const StrlColumn> columns,
                    const support::InterruptPoll& interrupted) {
  const PointerFormat format(metadata);
  const std::size_t block_rows = std::max<std::size_t>(MAX_BLOCK_BYTES / metadata.row_width, 1);
  for (std::size_t first = 0; first < plan.rows; first += block_rows) {
    check_interrupt(interrupted);
    for (const StrlColumn& column : columns) {
      for (std::size_t row = first; row < std::min(first + block_rows, plan.rows); ++row) {
        const StrlPointer pointer = format.decode(column.cells[row]);
        if (pointer.is_empty() || pointer.names_strl_cell(metadata)) continue;
        throw DtaReadError("invalid strL pointer ({}, {}) at byte offset {}", pointer.variable,
                           pointer.observation,
                           plan.row_offset(metadata, row) + column.variable->offset);
      }
    }
  }
}

// Reads and decodes a record the first time that a column points at it.
class StrlResolver {
 public:
  StrlResolver(const DtaReader& reader, const support::InterruptPoll& interrupted)
      : interrupted_(interrupted),
        encoding_(reader.metadata.encoding),
        format_(reader.metadata),
        in_(reader.file, reader.metadata.byte_order, interrupted),
        records_(in_, reader.metadata),
        codes_(records_.size() + 1, UNREAD) {}

  void resolve(const StrlColumn& column) {
    const auto poll = [this] { check_interrupt(interrupted_); };
    support::for_each_block(column.cells.size(), poll, [&](std::size_t begin, std::size_t end) {
      // In a loop of their own, the lookups overlap their cache misses.
      numbers_.clear();
      for (std::size_t row = begin; row < end; ++row) {
        numbers_.push_back(record_of(format_.decode(column.cells[row])));
      }
      for (const std::size_t number : numbers_) {
        column.output->push_code(code_of(number, *column.output));
      }
    });
    for (const std::size_t number : read_) codes_[number] = UNREAD;
    read_.clear();
  }

 private:
  static constexpr std::uint32_t UNREAD = std::numeric_limits<std::uint32_t>::max();

  // An empty cell gets the number after the last record.
  std::size_t record_of(StrlPointer pointer) const {
    if (pointer.is_empty()) return records_.size();
    if (const auto number = records_.find(pointer)) return *number;
    throw DtaReadError("dangling strL pointer ({}, {})", pointer.variable, pointer.observation);
  }

  std::uint32_t code_of(std::size_t number, columns::StringColumnBuilder& output) {
    if (codes_[number] == UNREAD) {
      codes_[number] = output.intern(number < records_.size() ? read_text(records_[number]) : "");
      read_.push_back(number);
    }
    return codes_[number];
  }

  std::string_view read_text(const GsoIndex::Record& record) {
    const auto bytes = in_.read_at(record.offset, record.length, "reading selected GSO content");
    return decode_text(encoding_, bytes, decoded_);
  }

  const support::InterruptPoll& interrupted_;
  TextEncoding encoding_;
  PointerFormat format_;
  FileCursor in_;
  GsoIndex records_;
  std::vector<std::uint32_t> codes_;  // of each record's text in the current column
  std::vector<std::size_t> read_;     // the records that have one
  std::vector<std::size_t> numbers_;
  std::string decoded_;
};

}  // namespace

void resolve_strls(const DtaReader& reader, const ObservationPlan& plan,
                   std::span<const StrlColumn> columns, const support::InterruptPoll& interrupted) {
  if (columns.empty()) return;
  check_pointers(reader.metadata, plan, columns, interrupted);
  StrlResolver resolver(reader, interrupted);
  for (const StrlColumn& column : columns) resolver.resolve(column);
}

}  // namespace quarvel::dta
