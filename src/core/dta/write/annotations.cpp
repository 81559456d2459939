/*
 * Writes notes, characteristics and value-label tables as length-prefixed records through Output.
 * Both public functions walk the dataset's variables in order and put each record inside a "ch" or
 * "lbl" element. Lengths are worked out before any byte of a record goes out, so each sum must
 * match the fields written after it.
 */
#include "core/dta/write/annotations.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/dta/layout.h"
#include "core/dta/write/validation.h"
#include "core/stata/coding.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t WORD = sizeof(std::uint32_t);

// Two words hold the entry count and text length; each entry then adds an offset, a key and its
// text with one extra byte.
static_assert(2 * WORD + MAX_VALUE_LABEL_ENTRIES * (2 * WORD + MAX_VALUE_LABEL_BYTES + 1) <=
                  std::numeric_limits<std::int32_t>::max(),
              "the length and offsets of a valid table fit their fields");

void write_target_characteristics(Output& output, std::string_view target,
                                  const stata::Annotations& annotations, std::size_t name_width) {
  const auto write_record = [&](std::string_view name, std::string_view value) {
    output.put_element("ch", [&] {
      // The two fixed-width names and the value with its extra byte; this must equal the three
      // fields below.
      output.put_number(2 * name_width + value.size() + 1, WORD);
      output.put_field(target, name_width);
      output.put_field(name, name_width);
      output.put_field(value, value.size() + 1);
    });
  };
  const std::vector<stata::DtaNote>& notes = annotations.notes;
  if (!notes.empty()) {
    // The highest note number, not the count: notes 1 and 5 give "5". An empty list has no
    // maximum, hence the test above.
    const auto last = std::ranges::max_element(notes, {}, &stata::DtaNote::number);
    write_record("note0", std::to_string(last->number));
  }
  for (const stata::DtaNote& note : notes)
    write_record("note" + std::to_string(note.number), note.text);
  for (const auto& [name, value] : annotations.characteristics) write_record(name, value);
}

std::int32_t raw_key(const WriteValueLabelEntry& entry) {
  const ValueLabelKey key = entry.key;
  return key.missing == stata::NOT_MISSING ? key.integer
                                           : stata::LongCoding<>::missing_cell(key.missing);
}

void write_table(Output& output, const RegistryTable& table, std::size_t name_width) {
  std::vector<WriteValueLabelEntry> entries = table.entries;
  // Sorts a copy, as the table is const and may serve several variables. Equal keys keep their
  // given order.
  std::ranges::stable_sort(entries, {}, raw_key);
  std::size_t text_bytes = 0;
  for (const auto& entry : entries) text_bytes += entry.text.size() + 1;

  // The name field is not counted. Texts "No" and "Yes" take 3 + 4 = 7 bytes, so the length is 8 +
  // 16 + 7 = 31 and the offsets are 0 and 3.
  output.put_number(2 * WORD + entries.size() * 2 * WORD + text_bytes, WORD);
  output.put_field(table.name, name_width + VALUE_LABEL_PADDING);
  output.put_number(entries.size(), WORD);
  output.put_number(text_bytes, WORD);
  for (std::size_t offset = 0; const auto& entry : entries) {
    output.put_number(offset, WORD);
    offset += entry.text.size() + 1;
  }
  for (const auto& entry : entries) {
    // A negative key keeps its bit pattern: -1 goes out as 4294967295.
    output.put_number(static_cast<std::uint32_t>(raw_key(entry)), WORD);
  }
  for (const auto& entry : entries) output.put_field(entry.text, entry.text.size() + 1);
}

}  // namespace

void write_characteristics(Output& output, const WriteDataset& dataset, std::size_t name_width) {
  write_target_characteristics(output, DATASET_TARGET, dataset.annotations, name_width);
  for (const WriteVariable& variable : dataset.variables) {
    write_target_characteristics(output, variable.name, variable.annotations, name_width);
  }
}

void write_value_labels(Output& output, const WriteDataset& dataset, std::size_t name_width) {
  std::unordered_set<std::string_view> written;
  for (const WriteVariable& variable : dataset.variables) {
    const RegistryTable* table = variable.value_labels;
    // Tables are told apart by name, not by address, so a second table with a name already written
    // is skipped.
    if (table == nullptr || !written.insert(table->name).second) continue;
    output.put_element("lbl", [&] { write_table(output, *table, name_width); });
  }
}

}  // namespace quarvel::dta
