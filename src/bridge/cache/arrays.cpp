/*
 * Builds Arrow string arrays from single texts or from a dictionary, and checks factor levels for
 * repeats. The text of row i lies between offsets i and i + 1, so there is one offset more than
 * there are rows. The builder learns its total size only at the end, so it collects 64-bit offsets
 * and narrows them if it can; flatten_dictionary measures first and writes the final width at
 * once.
 */
#include "bridge/cache/arrays.h"

#include <algorithm>
#include <new>

#include "bridge/cache/column_error.h"
#include "core/support/bytes.h"
#include "core/support/memory.h"

namespace quarvel::bridge {
namespace {

arrow::TypeId string_type_for(std::size_t text_bytes) {
  return std::in_range<std::int32_t>(text_bytes) ? arrow::TypeId::Utf8 : arrow::TypeId::LargeUtf8;
}

// The offsets only rise, so none can overflow once the last, the size of the text, is known to
// fit.
arrow::Buffer narrowed(std::span<const std::int64_t> offsets) {
  support::RawArray<std::int32_t> narrow = fresh_array<std::int32_t>(offsets.size());
  std::copy(offsets.begin(), offsets.end(), narrow.data());
  return arrow::Buffer::adopt(std::move(narrow));
}

}  // namespace

StringArrayBuilder::StringArrayBuilder(std::size_t rows)
    : offsets_(fresh_array<std::int64_t>(rows + 1)), nulls_(rows) {
  offsets_[0] = 0;
}

// Pushing "ab" and then "c" leaves the offsets 0, 2, 3. More pushes than the rows given to the
// constructor would run past the offsets.
void StringArrayBuilder::push(std::string_view text) {
  if (!text_.append(text)) throw support::OutOfMemory(text_.size() + text.size(), "Arrow strings");
  offsets_[++rows_] = static_cast<std::int64_t>(text_.size());
}

void StringArrayBuilder::push_null() {
  // Marked first, since push moves rows_ on to the next row.
  nulls_.set_null(rows_);
  push({});
}

arrow::Array StringArrayBuilder::finish() && {
  // The size has to be read before the text is moved out.
  const arrow::TypeId type = string_type_for(text_.size());
  return std::move(nulls_).applied_to({type, rows_, arrow::Buffer::adopt(std::move(text_)),
                                       type == arrow::TypeId::Utf8
                                           ? narrowed(offsets_.span())
                                           : arrow::Buffer::adopt(std::move(offsets_))});
}

arrow::Array flatten_dictionary(const columns::DictStringStorage& storage) {
  const std::size_t rows = storage.rows();
  std::size_t text_bytes = 0;
  for (std::size_t row = 0; row < rows; ++row) text_bytes += storage.text_at(row).size();

  const arrow::DataType type = string_type_for(text_bytes);
  return arrow::visit_offset(type, [&]<class Offset>(Offset end) -> arrow::Array {
    support::RawArray<char> text = fresh_array<char>(text_bytes);
    support::RawArray<Offset> offsets = fresh_array<Offset>(rows + 1);
    offsets[0] = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::string_view entry = storage.text_at(row);
      std::copy(entry.begin(), entry.end(), text.data() + end);
      offsets[row + 1] = end += static_cast<Offset>(entry.size());
    }
    return {type, rows, arrow::Buffer::adopt(std::move(text)),
            arrow::Buffer::adopt(std::move(offsets))};
  });
}

void check_distinct_levels(std::string_view column, const arrow::Array& levels) {
  columns::StringColumnBuilder seen(0);
  std::size_t distinct = 0;
  bool repeated = levels.null_count > 1;
  for (std::size_t level = 0; level < levels.length && !repeated; ++level) {
    // A new text gets the next number from intern, and a known one its old number: for a, b, a the
    // third level gives 0 where 2 is expected.
    if (!levels.is_null(level)) repeated = seen.intern(levels.string_at(level)) != distinct++;
  }
  if (repeated) fail_column(column, "has a duplicate factor level");
}

}  // namespace quarvel::bridge
