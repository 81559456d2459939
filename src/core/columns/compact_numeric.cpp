/*
 * Builds columns over shared chunks of cells, and counts, copies or decodes a range of their rows.
 * The three readers walk the range one contiguous run at a time, so a chunked column and a plain
 * block of cells are treated alike.
 */
#include "core/columns/compact_numeric.h"

#include <utility>

#include "core/support/checked.h"

namespace quarvel::columns {

CompactRecord new_owned_numeric_column(std::vector<OwnedNumericChunk> chunks,
                                       std::size_t accounted_bytes, const CompactFormat& format,
                                       std::int64_t missing) {
  // CompactRecord takes its own share through shared_from_this(), so the storage must already
  // belong to a shared_ptr, and it lives on once this local one is gone.
  const auto storage = std::make_shared<const OwnedNumericStorage>(std::move(chunks),
                                                                   format.width(), accounted_bytes);
  const auto length = static_cast<std::int64_t>(storage->length());
  return CompactRecord({format, nullptr, length, missing, storage.get()});
}

CompactRecord freeze_owned_numeric(const CompactNumeric& source, std::size_t chunk_rows) {
  std::vector<OwnedNumericChunk> chunks;
  chunks.reserve(support::ceil_div(source.size(), chunk_rows));
  for (std::size_t row = 0; row < source.size(); row += chunk_rows) {
    const std::size_t rows = std::min(chunk_rows, source.size() - row);
    // The cells are borrowed, so the memory of `source` must outlive the column. Ten rows in
    // chunks of 4 give 4, 4 and 2.
    chunks.push_back({nullptr, {source.cells + row * source.width(), rows * source.width()}});
  }
  return new_owned_numeric_column(std::move(chunks), 0, source, source.missing);
}

std::int64_t count_missing_cells(const CompactNumeric& column, std::size_t start,
                                 std::size_t count) {
  std::size_t missing = 0;
  for_each_coded_run(column, start, start + count, [&](auto coding, auto cells, std::size_t) {
    missing += count_missing<decltype(coding)>(cells);
  });
  return static_cast<std::int64_t>(missing);
}

void copy_compact_cells(const CompactNumeric& column, std::size_t start, std::size_t count,
                        void* destination) {
  auto* out = static_cast<std::byte*>(destination);
  for_each_coded_run(column, start, start + count, [&](auto, auto cells, std::size_t) {
    support::copy_bytes(std::as_bytes(cells), out);
    out += cells.size_bytes();
  });
}

void decode_region_to_doubles(const CompactNumeric& column, std::size_t start, std::size_t count,
                              double* destination) {
  // With a missing count of 0 the cells are not tested, so a wrong 0 would turn missing values
  // into plain numbers. UNKNOWN_MISSING_COUNT is not 0 and gets the full test.
  visit_reading_coding(column, [&]<class Coding>(Coding) {
    for_each_run<typename Coding::Cell>(
        column, start, start + count, [&](auto cells, std::size_t row) {
          decode_run<Coding>(cells, column.temporal, destination + (row - start));
        });
  });
}

}  // namespace quarvel::columns
