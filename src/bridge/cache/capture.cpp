/*
 * Copies strings and value-label tables out of R into Arrow arrays and plain records, which can
 * then be encoded without asking R for them again. capture_r_strings does the reading: chunk by
 * chunk, it polls for an interrupt, has the reader deliver UTF-8, checks the bytes and pushes them
 * to a StringArrayBuilder. prepare_column_input calls it for factor levels and for character
 * columns without a dictionary, and settles the storage of Stata columns. collect_value_labels
 * pairs the captured texts with the table's checked keys.
 */
#include "bridge/cache/capture.h"

#include <fmt/core.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "bridge/arguments.h"
#include "bridge/cache/arrays.h"
#include "bridge/cache/column_error.h"
#include "bridge/r_objects.h"
#include "bridge/r_regions.h"
#include "bridge/r_services.h"
#include "core/support/checked.h"
#include "core/support/interrupt.h"
#include "core/support/memory.h"
#include "core/support/utf8.h"

namespace quarvel::bridge {
namespace {

// Also the number of strings read between two polls for an interrupt.
constexpr std::size_t CAPTURE_CHUNK_ROWS = 65'536;

// What a capture reads, and what a refusal calls each of its items, before the item's number from
// 1: "column `x` row".
struct CaptureNames {
  std::string_view items;
  std::string item;
};

[[noreturn]] void refuse_item(const CaptureNames& names, std::size_t index,
                              InvalidText fault = {}) {
  throw support::EngineError(
      invalid_text_message(fmt::format("{} {}", names.item, index + 1), fault));
}

// The region's texts are UTF-8 as R stores them, whose bytes are checked here.
std::string_view utf8_text(std::string_view text, const CaptureNames& names, std::size_t index) {
  if (!support::is_valid_utf8(text)) refuse_item(names, index);
  return text;
}

arrow::Array capture_r_strings(SEXP strings, std::size_t count, const CaptureNames& names) try {
  const std::string failure = fmt::format("could not read {} from R", names.items);
  PreservedVectors tracked;
  CharacterReader reader(tracked, strings);
  StringArrayBuilder builder(count);
  for (std::size_t first = 0; first < count; first += CAPTURE_CHUNK_ROWS) {
    check_user_interrupt();
    const std::size_t rows = std::min(count - first, CAPTURE_CHUNK_ROWS);
    const auto push = [&](std::size_t i, std::string_view text) {
      // The pointer, not the length, tells an NA from an empty text, which is a value of its own.
      if (text.data() == nullptr) {
        builder.push_null();
      } else {
        // The index i counts within the chunk: i = 4 in the second chunk is string 65540 from 0,
        // and a refusal calls it 65541.
        builder.push(utf8_text(text, names, first + i));
      }
    };
    const std::span<const SEXP> region_strings = reader.read_character_region(first, rows, failure);
    const Utf8Region region = reader.visit_utf8(region_strings, push);
    // The reader reports a string that it could not deliver as UTF-8 by its place in the region,
    // along with the fault that words the refusal.
    if (region.invalid_at != Utf8Region::ALL_VALID) {
      refuse_item(names, first + region.invalid_at, region.fault);
    }
  }
  return std::move(builder).finish();
} catch (const std::bad_alloc&) {
  // The try block spans the whole function, so a failed allocation anywhere in it is reported
  // under the name of what was being read.
  throw support::OutOfMemory(names.items);
}

stata::NumericKind storage_of(const ArrowColumnDescriptor& column) {
  // A compact column knows its own kind, so its declared storage is not consulted, even where none
  // is declared.
  if (column.compact) return column.compact->kind;
  if (column.storage == NONE_DECLARED) fail_column(column.name, "has no declared Stata storage");
  const auto storage = stata::numeric_kind_from_code(column.storage);
  if (!storage) throw support::EngineError("invalid native Stata storage code");
  return *storage;
}

// Sets either the integer or the missing code, never both; the label stays empty until
// collect_value_labels fills it in.
cache::ArrowValueLabelEntry entry_for_key(std::string_view table, std::size_t index, double key) {
  const CheckedKey checked = checked_key(table, index, key);
  if (checked.missing != stata::NOT_MISSING) return {std::nullopt, checked.missing, {}};
  return {checked.integer, std::nullopt, {}};
}

}  // namespace

ColumnInput prepare_column_input(const ArrowColumnDescriptor& column,
                                 cache::ArrowFieldProfile document) {
  // The input only refers to the column, so the descriptor must outlive it.
  ColumnInput input{column, std::move(document)};
  if (column.kind == ArrowColumnKind::StataNumeric) {
    input.storage = storage_of(column);
  } else if (column.kind == ArrowColumnKind::Factor) {
    // Counted from the vector itself, because the column's rows are the number of codes, not of
    // levels.
    const std::size_t levels = vector_length(column.strings);
    input.strings = capture_r_strings(
        column.strings, levels, {"factor levels", fmt::format("column `{}` level", column.name)});
  } else if (column.kind == ArrowColumnKind::Character && column.dictionary == nullptr) {
    input.strings =
        capture_r_strings(column.strings, column.rows,
                          {"character values", fmt::format("column `{}` row", column.name)});
  }
  return input;
}

cache::ValueLabelEntries collect_value_labels(const ValueLabelTableDescriptor& table) {
  // The number of keys decides how many texts are read, and key i belongs to text i.
  const std::vector<double> keys = read_value_label_keys(table);
  const arrow::Array texts = capture_r_strings(
      table.labels, keys.size(),
      {"value-label texts", fmt::format("value-label table `{}` text", table.name)});
  cache::ValueLabelEntries entries;
  entries.reserve(texts.length);
  for (std::size_t i = 0; i < texts.length; ++i) {
    if (support::is_poll_point(i)) check_user_interrupt();
    entries.push_back(entry_for_key(table.name, i, keys[i]));
    entries.back().label = texts.string_at(i);
  }
  return entries;
}

}  // namespace quarvel::bridge
