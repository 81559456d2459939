// Compact cells that the engine holds, in chunks, for any number of columns to share.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/support/bytes.h"

namespace quarvel::columns {

struct OwnedNumericChunk {
  std::shared_ptr<const void> buffer;  // keeps the cells alive; null when they are borrowed
  support::Bytes cells;                // whole cells, aligned to their width
};

// Immutable, so any thread may read it. It must live in a shared_ptr.
class OwnedNumericStorage : public std::enable_shared_from_this<OwnedNumericStorage> {
 public:
  // Empty chunks are dropped. `accounted_bytes` counts towards owned_numeric_live_bytes().
  OwnedNumericStorage(std::vector<OwnedNumericChunk> chunks, std::size_t width,
                      std::size_t accounted_bytes);
  OwnedNumericStorage(const OwnedNumericStorage&) = delete;
  OwnedNumericStorage& operator=(const OwnedNumericStorage&) = delete;
  ~OwnedNumericStorage();

  std::size_t length() const { return length_; }
  std::size_t chunk_count() const { return extents_.size(); }

  // The cells from `row`, which is below length(), to the end of its chunk. Needs no search.
  support::Bytes run_from(std::size_t row) const {
    const Extent* extent = directory_[row >> directory_shift_];
    while (extent->end <= row) ++extent;
    return {extent->cells + (row - extent->begin) * width_, (extent->end - row) * width_};
  }

 private:
  struct Extent {
    const std::byte* cells;
    std::size_t begin;
    std::size_t end;
  };

  void build_directory();

  std::vector<OwnedNumericChunk> chunks_;
  std::vector<Extent> extents_;
  // The extent of every (1 << directory_shift_)-th row: one or two entries for an average chunk.
  std::vector<const Extent*> directory_;
  int directory_shift_ = 0;
  std::size_t width_;
  std::size_t length_ = 0;
  std::size_t accounted_bytes_;
};

// Over all storages of the process.
std::uint64_t owned_numeric_live_bytes();

// Told 1 as each storage is made and -1 as it goes, on whichever thread that happens, where
// something counts them. Set before any storage is made; none is told by default.
using OwnedStorageCount = void (*)(int change);
void count_owned_storages(OwnedStorageCount count);

}  // namespace quarvel::columns
