/*
 * Joins a column's chunks into one run of rows and cuts windows out of it. Both factories append
 * at least one chunk and the constructor is private, so the accessors can read the first chunk and
 * the last end without a test. append keeps the running ends, overlaps searches them for the
 * chunks under a window, and slice and has_nulls work on what it finds.
 */
#include "core/cache/write_source.h"

#include <algorithm>
#include <utility>

#include "core/arrow/error.h"
#include "core/cache/error.h"

namespace quarvel::cache {
namespace {

void validate_chunk(const arrow::Array& array) {
  try {
    arrow::validate(array, "invalid Arrow write source");
  } catch (const arrow::Error& fault) {
    throw ArrowCacheError(std::string(fault.message()));
  }
}

const arrow::Array& dictionary_of(const arrow::Array& chunk) {
  if (!chunk.dictionary) throw ArrowCacheError("dictionary source has no values array");
  return *chunk.dictionary;
}

// Compares by position, because keys are indexes into the dictionary: the same strings in another
// order are a mismatch. Two nulls are equal whatever text lies under them.
bool same_strings(const arrow::Array& a, const arrow::Array& b) {
  if (a.length != b.length) return false;
  for (std::size_t row = 0; row < a.length; ++row) {
    if (a.is_null(row) != b.is_null(row)) return false;
    if (!a.is_null(row) && a.string_at(row) != b.string_at(row)) return false;
  }
  return true;
}

void check_chunk(const arrow::Array& chunk, const arrow::Array& first) {
  if (chunk.type != first.type) {
    throw ArrowCacheError("Arrow write source chunks have different types");
  }
  validate_chunk(chunk);
  // Ends here for chunks that share one dictionary object, and for plain columns, where both
  // pointers are null.
  if (chunk.dictionary == first.dictionary) return;
  validate_chunk(*chunk.dictionary);
  if (!same_strings(*chunk.dictionary, *first.dictionary)) {
    throw ArrowCacheError("Arrow write source dictionary values change between chunks");
  }
}

}  // namespace

ArrowWriteSource ArrowWriteSource::from_array(arrow::Array array) {
  ArrowWriteSource source;
  source.append(std::move(array));
  return source;
}

ArrowWriteSource ArrowWriteSource::from_chunks(std::vector<arrow::Array> chunks) {
  if (chunks.empty()) throw ArrowCacheError("Arrow write source requires a typed array");
  const arrow::Array& first = chunks.front();
  // check_chunk compares the first chunk with itself and returns before it reaches the dictionary,
  // so that one is validated here.
  if (first.type.is_dictionary()) validate_chunk(dictionary_of(first));
  // All checks come before the first move, since `first` refers to an element that the loop below
  // empties.
  for (const arrow::Array& chunk : chunks) check_chunk(chunk, first);

  ArrowWriteSource source;
  source.chunks_.reserve(chunks.size());
  for (arrow::Array& chunk : chunks) source.append(std::move(chunk));
  return source;
}

void ArrowWriteSource::append(arrow::Array chunk) {
  // Chunks of 100, 0 and 50 rows give the ends 100, 100 and 150. rows() cannot be asked before the
  // first end is there.
  chunk_ends_.push_back((chunks_.empty() ? 0 : rows()) + chunk.length);
  null_count_ += chunk.null_count;
  chunks_.push_back(std::move(chunk));
}

arrow::Array ArrowWriteSource::slice(std::size_t start, std::size_t length) const {
  std::vector<arrow::Array> parts;
  for (const Overlap& overlap : overlaps(start, length)) {
    parts.push_back(arrow::slice(overlap.chunk, overlap.start, overlap.length));
  }
  // An empty window overlaps no chunk, but the result must still carry the column's type.
  if (parts.empty()) return arrow::slice(chunks_.front(), 0, 0);
  return parts.size() == 1 ? std::move(parts.front()) : arrow::concatenate(parts);
}

bool ArrowWriteSource::has_nulls(std::size_t start, std::size_t length) const {
  return std::ranges::any_of(overlaps(start, length), [](const Overlap& overlap) {
    return arrow::count_nulls(overlap.chunk, overlap.start, overlap.length) > 0;
  });
}

std::vector<ArrowWriteSource::Overlap> ArrowWriteSource::overlaps(std::size_t start,
                                                                  std::size_t length) const {
  // `start` is compared first so that rows() - start cannot wrap around.
  if (length > RECORD_BATCH_ROWS || start > rows() || length > rows() - start) {
    throw ArrowCacheError("Arrow write source range exceeds its canonical row window");
  }
  std::vector<Overlap> found;
  for (std::size_t row = start; row < start + length; row += found.back().length) {
    // The first end beyond `row` skips empty chunks. With ends 100, 100 and 150, rows 90 to 119
    // give 10 rows of the first chunk from its row 90, then 20 of the third from its row 0.
    const auto end = std::ranges::upper_bound(chunk_ends_, row);
    const arrow::Array& chunk = chunks_[static_cast<std::size_t>(end - chunk_ends_.begin())];
    found.push_back({chunk, row - (*end - chunk.length), std::min(*end, start + length) - row});
  }
  return found;
}

}  // namespace quarvel::cache
