// What the writer and the signature share: the checks of a frame's columns, and its division into
// the arrays that a file holds.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/cache/assembly.h"
#include "core/support/workers.h"

namespace quarvel::cache {

// The field, as yet without metadata, of one of the assembly's columns, if it can be saved.
arrow::Field checked_field(const ArrowSaveAssembly& assembly, const ArrowSaveColumn& column);

// The arrays are numbered: batch after batch with the columns in order, then the dictionaries.
class SavePlan {
 public:
  // The columns have been checked, and outlive the plan.
  explicit SavePlan(std::span<const ArrowSaveColumn> columns);

  std::size_t rows() const { return rows_; }
  std::size_t column_count() const { return columns_.size(); }
  std::size_t batch_count() const { return batch_count_; }
  std::span<const std::size_t> dictionary_columns() const { return dictionary_columns_; }

  // With batch_count(), the number of the first dictionary.
  std::size_t first_array_of(std::size_t batch) const { return batch * columns_.size(); }
  std::size_t array_count() const {
    return first_array_of(batch_count_) + dictionary_columns_.size();
  }
  arrow::Array array(std::size_t number) const;
  // The length of that array's checksum list, found without cutting the array.
  std::size_t checksum_count(std::size_t number) const;

  // For work on every array. 0 threads is automatic.
  std::size_t checksum_worker_count(std::size_t threads) const;

  // From a list for each array.
  ChecksumsDocument assemble_checksums_document(std::vector<ChecksumList> lists) const;

 private:
  struct Window {
    const ArrowWriteSource& source;
    std::size_t start;
    std::size_t length;
  };

  // Null for an array of a batch.
  const arrow::Array* dictionary(std::size_t number) const;
  Window window(std::size_t number) const;

  std::span<const ArrowSaveColumn> columns_;
  std::size_t rows_;
  std::vector<std::size_t> dictionary_columns_;
  std::size_t batch_count_;
};

}  // namespace quarvel::cache
