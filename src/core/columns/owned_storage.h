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
  struct Extent {
    const std::byte* cells;
    std::size_t begin;
    std::size_t end;
  };
  // The extent that holds every (1 << directory_shift_)-th row, copied, with the index of the one
  // after it: a row of a stretch that one chunk holds whole is found in one load, with nothing to
  // wait on before the load of its cell. One or two entries for an average chunk.
  struct Slot {
    Extent extent;
    std::size_t next;
  };

 public:
  // Finds rows from copies of what it reads. A loop that keeps one finds each row without reading
  // the storage again, as it would have to after each store of a cell, which may alias anything.
  class Rows {
   public:
    // The cells from `row`, which is below length(), to the end of its chunk. Needs no search.
    support::Bytes run_from(std::size_t row) const {
      const Slot& slot = directory_[row >> shift_];
      const Extent* extent = &slot.extent;
      if (extent->end <= row) [[unlikely]] {
        extent = &extents_[slot.next];
        while (extent->end <= row) ++extent;
      }
      return {extent->cells + (row - extent->begin) * width_, (extent->end - row) * width_};
    }

   private:
    friend class OwnedNumericStorage;
    Rows(const Slot* directory, const Extent* extents, int shift, std::size_t width)
        : directory_(directory), extents_(extents), shift_(shift), width_(width) {}

    const Slot* directory_;
    const Extent* extents_;
    int shift_;
    std::size_t width_;
  };

  // Empty chunks are dropped. `accounted_bytes` counts towards owned_numeric_live_bytes().
  OwnedNumericStorage(std::vector<OwnedNumericChunk> chunks, std::size_t width,
                      std::size_t accounted_bytes);
  OwnedNumericStorage(const OwnedNumericStorage&) = delete;
  OwnedNumericStorage& operator=(const OwnedNumericStorage&) = delete;
  ~OwnedNumericStorage();

  std::size_t length() const { return length_; }
  std::size_t chunk_count() const { return extents_.size(); }

  Rows rows() const { return {directory_.data(), extents_.data(), directory_shift_, width_}; }
  support::Bytes run_from(std::size_t row) const { return rows().run_from(row); }

 private:
  void build_directory();

  std::vector<OwnedNumericChunk> chunks_;
  std::vector<Extent> extents_;
  std::vector<Slot> directory_;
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
