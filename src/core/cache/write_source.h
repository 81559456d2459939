#pragma once

#include <cstddef>
#include <vector>

#include "core/arrow/array.h"

namespace quarvel::cache {

inline constexpr std::size_t RECORD_BATCH_ROWS = 65'536;

// One column's rows, in chunks of any lengths. Files, checksums and signatures all see it through
// slice(), so none of them depends on the chunking. Any number of threads may read it at once.
class ArrowWriteSource {
 public:
  // Trusts the array.
  static ArrowWriteSource from_array(arrow::Array array);
  // At least one chunk; all valid, of one type, and with equal dictionaries.
  static ArrowWriteSource from_chunks(std::vector<arrow::Array> chunks);

  const arrow::DataType& type() const { return chunks_.front().type; }
  std::size_t rows() const { return chunk_ends_.back(); }
  std::size_t null_count() const { return null_count_; }
  // Null but for a dictionary column.
  const arrow::Array* dictionary_values() const { return chunks_.front().dictionary.get(); }

  // At most RECORD_BATCH_ROWS rows. They are copied only when they lie in several chunks.
  arrow::Array slice(std::size_t start, std::size_t length) const;
  bool has_nulls(std::size_t start, std::size_t length) const;

 private:
  struct Overlap {
    const arrow::Array& chunk;
    std::size_t start;
    std::size_t length;
  };

  ArrowWriteSource() = default;

  void append(arrow::Array chunk);
  std::vector<Overlap> overlaps(std::size_t start, std::size_t length) const;

  std::vector<arrow::Array> chunks_;
  std::vector<std::size_t> chunk_ends_;
  std::size_t null_count_ = 0;
};

}  // namespace quarvel::cache
