// Reads a file into plain values that tests can compare.
#pragma once

#include <fmt/core.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/dta/read/file_builder.h"
#include "core/dta/read/memory_sink.h"
#include "core/dta/read/reader.h"
#include "core/fixtures.h"
#include "core/stata/coding.h"

namespace quarvel::testing {

using Texts = std::vector<std::string>;

struct ReadResult {
  std::size_t rows = 0;
  std::vector<Texts> columns;       // numbers in decimal, or as ".", ".a" and so on
  // An entry is added only for a compact column, so index 1 here is the second compact column,
  // which may stand further on in columns.
  std::vector<int> missing_counts;  // of the compact columns
  Texts tables;                     // "name: 1=one .a=refused"
};

inline std::string missing_name(stata::CellMissingCode code) {
  return code == stata::SYSTEM_MISSING ? "." : fmt::format(".{:c}", stata::to_missing_code(code));
}

// Looks for a missing code before formatting, because a missing value is a NaN and fmt would print
// it without its code.
inline std::string number_text(double x) {
  return stata::is_r_na(x) ? missing_name(stata::to_cell_missing_code(stata::missing_code_of(x)))
                           : fmt::format("{}", x);
}

// Use it once per column: strings are moved out of their builder and finished, so a second call
// would find the builder already emptied.
inline Texts column_texts(dta::ColumnOutput& column, const dta::DtaMetadata& metadata) {
  Texts texts;
  const dta::DtaVariable& variable = metadata.variables[column.variable];
  if (const auto* compact = std::get_if<dta::CompactOutput>(&column.content)) {
    stata::visit_compact_coding(
        variable.type.numeric_kind(), metadata.release, [&]<class Coding>(Coding) {
          using Cell = typename Coding::Cell;
          // The cells lie in one byte buffer, so the step is the width of a cell: three 2-byte
          // cells are loaded from bytes 0, 2 and 4.
          for (std::size_t at = 0; at < compact->cells.size(); at += sizeof(Cell)) {
            texts.push_back(
                number_text(decode_cell<Coding>(support::load<Cell>(&compact->cells[at]),
                                                stata::temporal_kind_of_format(variable.format))));
          }
        });
  } else if (const auto* doubles = std::get_if<dta::DoubleOutput>(&column.content)) {
    for (const double x : doubles->values) texts.push_back(number_text(x));
  } else {
    const auto strings = std::move(std::get<columns::StringColumnBuilder>(column.content)).finish();
    for (std::size_t row = 0; row < strings.rows(); ++row) texts.emplace_back(strings.text_at(row));
  }
  return texts;
}

inline Texts table_texts(const std::vector<dta::ValueLabelTable>& tables) {
  Texts texts;
  for (const auto& table : tables) {
    // This reference points into texts and holds only until the next emplace_back, so a table's
    // text must be complete before the loop moves on.
    std::string& text = texts.emplace_back(table.name + ":");
    for (const auto& [label, value, missing] : table.entries) {
      const auto key =
          missing == stata::NOT_MISSING ? std::to_string(value) : missing_name(missing);
      text += fmt::format(" {}={}", key, label);
    }
  }
  return texts;
}

// Reads through a fresh MemorySink and checks that it allocated exactly the bytes announced to it.
// A mismatch fails the test but still returns the result, so the caller's own comparisons run too.
inline ReadResult read_all(const dta::DtaReader& reader, const dta::ReadRequest& request = {},
                           const support::InterruptPoll& interrupted = support::never_interrupted) {
  MemorySink sink;
  dta::ReadOutput output = read_dta_data(reader, request, sink, interrupted);
  EXPECT_EQ(sink.allocated_bytes, sink.announced_bytes);
  ReadResult result{output.rows, {}, {}, table_texts(output.value_labels)};
  for (dta::ColumnOutput& column : output.columns) {
    if (const auto* compact = std::get_if<dta::CompactOutput>(&column.content)) {
      result.missing_counts.push_back(static_cast<int>(compact->missing_count));
    }
    result.columns.push_back(column_texts(column, reader.metadata));
  }
  return result;
}

// The TempFile lasts until the return statement ends, so the reader has to work without it
// afterwards.
inline dta::DtaReader open_bytes(std::string_view bytes,
                                 std::optional<dta::TextEncoding> encoding = std::nullopt) {
  return dta::open_dta(TempFile(bytes).path(), encoding);
}

// Opening happens inside the callable too, so a fault met in the header and one met in the data
// are reported alike. A file that reads well gives "(no error)".
inline std::string read_error(std::string_view bytes, const dta::ReadRequest& request = {}) {
  return error_of([&] { read_all(open_bytes(bytes), request); });
}

// Variables are counted from 0, and the second member of the request stays empty.
inline dta::ReadRequest projection(std::vector<std::uint32_t> variables) {
  return {std::move(variables), {}};
}

// Overwrites in place, so later offsets stay valid as long as the patch fits. A patch that runs
// past the end lengthens the bytes, and an offset beyond the end throws std::out_of_range.
inline std::string patched(std::string bytes, std::size_t offset, std::string_view patch) {
  return bytes.replace(offset, patch.size(), patch);
}

// Damaged files, each with the message that reading it must give.
inline void expect_read_errors(const std::vector<std::pair<std::string, std::string>>& cases,
                               const dta::ReadRequest& request = {}) {
  for (const auto& [bytes, message] : cases) EXPECT_EQ(read_error(bytes, request), message);
}

}  // namespace quarvel::testing
