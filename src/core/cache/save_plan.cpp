/*
 * Decides whether a column can be saved, and turns an array number into the rows or the dictionary
 * that it stands for. checked_field has to pass for the columns before a SavePlan is built: the
 * plan takes its row count from the first column alone, and would take a missing dictionary for an
 * array of a batch. The lookups share one numbering, so threads can work on single numbers and
 * assemble_checksums_document can put their lists back in order.
 */
#include "core/cache/save_plan.h"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/cache/checksums.h"
#include "core/cache/document_rules.h"
#include "core/cache/error.h"

namespace quarvel::cache {
namespace {

using arrow::TypeId;

bool is_writable(const arrow::DataType& type) {
  if (type.is_dictionary()) return type.key == TypeId::Int32 && arrow::is_string(type.value);
  return type.id != TypeId::UInt16 && type.id != TypeId::UInt32 && type.id != TypeId::UInt64;
}

void check_source(const ArrowSaveColumn& column, std::size_t rows) {
  const ArrowWriteSource& source = column.source;
  if (source.rows() != rows) {
    throw ArrowCacheError(
        fmt::format("column `{}` has {} rows; expected {}", column.name, source.rows(), rows));
  }
  if (!is_writable(source.type())) {
    throw ArrowCacheError::unsupported_type(column.name, arrow::data_type_text(source.type()));
  }
  if (source.type().is_dictionary() && source.dictionary_values() == nullptr) {
    throw ArrowCacheError(fmt::format("dictionary column `{}` has no values array", column.name));
  }
}

}  // namespace

arrow::Field checked_field(const ArrowSaveAssembly& assembly, const ArrowSaveColumn& column) {
  check_source(column, assembly.columns.front().source.rows());
  arrow::Field field{column.name, column.source.type()};
  if (!column.field_document) return field;

  // A document with `missing` makes the field non-nullable, so a null in the source would
  // contradict the schema. This is set before validate_field_document, which is handed the field.
  field.nullable = !column.field_document->missing;
  if (!field.nullable && column.source.null_count() > 0) {
    throw ArrowCacheError(fmt::format("profiled column `{}` is non-nullable but contains {} nulls",
                                      column.name, column.source.null_count()));
  }
  validate_field_document(field, *column.field_document);
  check_value_label_reference(field.name, *column.field_document, assembly.dataset);
  return field;
}

// 150,000 rows give three batches: two of 65,536 rows and one of 18,928. rows_ must stay declared
// before batch_count_, whose initialiser reads it.
SavePlan::SavePlan(std::span<const ArrowSaveColumn> columns)
    : columns_(columns),
      rows_(columns.empty() ? 0 : columns.front().source.rows()),
      batch_count_(support::ceil_div(rows_, RECORD_BATCH_ROWS)) {
  for (std::size_t position = 0; position < columns.size(); ++position) {
    if (columns[position].source.type().is_dictionary()) dictionary_columns_.push_back(position);
  }
  // Dictionaries are written ahead of the first batch, so they need one.
  if (rows_ == 0 && !dictionary_columns_.empty()) batch_count_ = 1;
}

// With 3 batches of 4 columns the dictionaries start at number 12, so 13 is that of the second
// dictionary column, wherever it stands in the frame.
const arrow::Array* SavePlan::dictionary(std::size_t number) const {
  const std::size_t first = first_array_of(batch_count_);
  if (number < first) return nullptr;
  return columns_[dictionary_columns_[number - first]].source.dictionary_values();
}

// Number 9 of 4 columns is column 1 of batch 2: with 150,000 rows it starts at 131,072 and has
// 18,928 rows. The division must come before the multiplication, as it drops the column part.
SavePlan::Window SavePlan::window(std::size_t number) const {
  const std::size_t start = number / columns_.size() * RECORD_BATCH_ROWS;
  return {columns_[number % columns_.size()].source, start,
          std::min(RECORD_BATCH_ROWS, rows_ - start)};
}

arrow::Array SavePlan::array(std::size_t number) const {
  if (const arrow::Array* values = dictionary(number)) return *values;
  const auto [source, start, length] = window(number);
  return source.slice(start, length);
}

std::size_t SavePlan::checksum_count(std::size_t number) const {
  if (const arrow::Array* values = dictionary(number)) {
    return cache::checksum_count(values->type, values->null_count > 0);
  }
  // Nulls are looked for in this window only, so one column's lists can differ in length from
  // batch to batch.
  const auto [source, start, length] = window(number);
  return cache::checksum_count(source.type(), source.has_nulls(start, length));
}

std::size_t SavePlan::checksum_worker_count(std::size_t threads) const {
  return support::worker_count(support::CACHE_SAVE_WORKERS, threads,
                               {.tasks = array_count(), .cells = rows_ * columns_.size()});
}

// Takes exactly array_count() lists in the order of the numbers, as the iterator is not checked
// against the end.
ChecksumsDocument SavePlan::assemble_checksums_document(std::vector<ChecksumList> lists) const {
  ChecksumsDocument manifest;
  auto next = std::make_move_iterator(lists.begin());
  manifest.batches.resize(batch_count_);
  for (BatchChecksums& batch : manifest.batches) {
    batch.columns.assign(next, next + std::ssize(columns_));
    next += std::ssize(columns_);
  }
  // The key is the column's position, not the dictionary's rank: dictionary columns 1 and 3 give
  // "1" and "3".
  for (const std::size_t position : dictionary_columns_) {
    manifest.dictionaries.emplace(std::to_string(position), *next++);
  }
  return manifest;
}

}  // namespace quarvel::cache
