/*
 * Gives each distinct strL text a record, and each cell a number that leads to it. The StrlPlan
 * constructor goes through the cells column by column, filling an address table for each column
 * and one common list of records. After that the plan is only read: cell() looks up a row's
 * number, and write_records() fetches each owning text again and writes it. Both count on the
 * source giving a text at the same address as during planning.
 */
#include "core/dta/write/strls.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>

#include "core/dta/layout.h"
#include "core/dta/write/error.h"
#include "core/stata/storage.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t MIN_SLOTS = 16;
constexpr std::uint64_t FIBONACCI_MULTIPLIER = 0x9E37'79B9'7F4A'7C15;

void check_strl_value(const ColumnWindow& column, std::size_t row) {
  const std::string_view text = column.utf8_text(row);
  const std::string_view name = column.variable().name;
  if (text.size() > stata::MAX_STRL_BYTES) {
    throw DtaWriteError::invalid_value(
        name, row,
        fmt::format("strL has {} UTF-8 bytes; maximum is {}", text.size(), stata::MAX_STRL_BYTES));
  }
  if (support::contains_nul(text)) {
    throw DtaWriteError::invalid_value(name, row, "strL value contains a NUL character");
  }
}

}  // namespace

std::size_t StrlColumnPlan::slot_of(const char* identity) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t hash = std::bit_cast<std::uintptr_t>(identity) * FIBONACCI_MULTIPLIER;
  // The top bits of the product choose the slot: 16 slots have mask 15, with 60 leading zeros, so
  // the shift leaves 4 bits.
  std::size_t slot = hash >> std::countl_zero(std::uint64_t{mask});
  // This ends because at least half of the slots are empty.
  while (slots_[slot].identity != identity && slots_[slot].identity != nullptr) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void StrlColumnPlan::add(const char* identity, std::uint64_t cell) {
  // Growth comes before insertion: the first text makes 16 slots, the ninth 32. The exchange puts
  // the new table in place first, so slot_of() probes that one while the old one is walked.
  if (2 * ++count_ > slots_.size()) {
    const std::size_t grown = std::max(MIN_SLOTS, 2 * slots_.size());
    for (const Slot& slot : std::exchange(slots_, std::vector<Slot>(grown))) {
      if (slot.identity != nullptr) slots_[slot_of(slot.identity)] = slot;
    }
  }
  slots_[slot_of(identity)] = {identity, cell};
}

StrlPlan::StrlPlan(std::span<ColumnWindow> columns, std::size_t rows, stata::Release release,
                   const Output& output)
    : variable_bits_(CHAR_BIT * tagged_widths(release).strl_variable), plans_(columns.size()) {
  for (std::size_t variable = 0; variable < columns.size(); ++variable) {
    if (columns[variable].variable().storage.kind != stata::StorageKind::StrL) continue;
    for (std::size_t row = 0; row < rows; ++row) {
      if (support::is_poll_point(row)) output.poll();
      plan_row(variable, columns[variable], row);
    }
  }
  // Planning goes by column, so a second strL column can put rows out of order. The sort is
  // stable, which keeps variables ascending within a row.
  if (!std::ranges::is_sorted(records_, {}, &Record::row)) {
    std::ranges::stable_sort(records_, {}, &Record::row);
  }
}

void StrlPlan::plan_row(std::size_t variable, ColumnWindow& column, std::size_t row) {
  column.move_to(row);
  const std::string_view text = column.text(row);
  // A pointer is never 0, so 0 can mean absent. Equal texts at different addresses get a record
  // each.
  if (text.empty() || plans_[variable].find(text.data()) != 0) return;
  check_strl_value(column, row);
  records_.push_back({row, variable, text.data()});
  plans_[variable].add(text.data(), pointer_to(records_.back()));
}

std::uint64_t StrlPlan::pointer_to(const Record& record) const {
  const std::uint64_t observation = record.row + 1;
  if (observation > UINT64_MAX >> variable_bits_) {
    throw DtaWriteError::overflow("strL observation pointer");
  }
  // Both parts count from 1. With 16 variable bits, row 2 of variable 1 gives 3 << 16 | 2, or
  // 196,610.
  return observation << variable_bits_ | (record.variable + 1);
}

std::uint64_t StrlPlan::cell(std::size_t variable, const ColumnWindow& column,
                             std::size_t row) const {
  const std::string_view text = column.text(row);
  if (text.empty()) return 0;
  if (const std::uint64_t pointer = plans_[variable].find(text.data())) return pointer;
  throw DtaWriteError::source_failed(column.variable().name, row,
                                     "string ID was absent from the validated strL plan");
}

void StrlPlan::write_records(Output& output, std::span<ColumnWindow> columns) const {
  for (const Record& record : records_) {
    ColumnWindow& column = columns[record.variable];
    column.move_to(record.row);
    const std::string_view text = column.text(record.row);
    // The address stands for the text, so a different one means that the cells pointing here may
    // have been planned for other content.
    if (text.data() != record.identity) {
      throw DtaWriteError::source_failed(column.variable().name, record.row,
                                         "canonical strL value changed after planning");
    }
    output.put(GSO_MARKER);
    output.put_number(record.variable + 1, sizeof(std::uint32_t));
    output.put_number(record.row + 1, sizeof(std::uint64_t));
    output.put_number(GSO_TEXT, sizeof GSO_TEXT);
    // The length counts the closing NUL: "abc" gives 4, and put_field() supplies that NUL.
    output.put_number(text.size() + 1, sizeof(std::uint32_t));
    output.put_field(text, text.size() + 1);
  }
}

}  // namespace quarvel::dta
