/*
 * Lays chunks of cells end to end as one run of rows and builds the directory through which Rows
 * finds the chunk of a row. Construction and destruction also keep the process-wide count of
 * accounted bytes, and tell the registered counter, if any.
 */
#include "core/columns/owned_storage.h"

#include <atomic>
#include <bit>
#include <utility>

namespace quarvel::columns {
namespace {

std::atomic<std::uint64_t> live_bytes{0};
OwnedStorageCount storage_count = nullptr;

}  // namespace

OwnedNumericStorage::OwnedNumericStorage(std::vector<OwnedNumericChunk> chunks, std::size_t width,
                                         std::size_t accounted_bytes)
    : chunks_(std::move(chunks)), width_(width), accounted_bytes_(accounted_bytes) {
  std::erase_if(chunks_, [](const OwnedNumericChunk& chunk) { return chunk.cells.empty(); });
  extents_.reserve(chunks_.size());
  for (const OwnedNumericChunk& chunk : chunks_) {
    const std::size_t begin = std::exchange(length_, length_ + chunk.cells.size() / width);
    extents_.push_back({chunk.cells.data(), begin, length_});
  }
  build_directory();
  live_bytes += accounted_bytes_;
  if (storage_count != nullptr) storage_count(1);
}

OwnedNumericStorage::~OwnedNumericStorage() {
  live_bytes -= accounted_bytes_;
  if (storage_count != nullptr) storage_count(-1);
}

void OwnedNumericStorage::build_directory() {
  if (extents_.empty()) return;
  // Each remaining chunk has a row, so the stride is at least 1 and the loop advances. Chunks of
  // 100, 100 and 50 rows average 83, so the stride is 64 and the entries stand for rows 0, 64, 128
  // and 192. Row 110 finds the entry of row 64, whose extent ends at 100, and moves on to the
  // next.
  const std::size_t stride = std::bit_floor(length_ / extents_.size());
  directory_shift_ = std::countr_zero(stride);
  std::size_t extent = 0;
  for (std::size_t row = 0; row < length_; row += stride) {
    while (extents_[extent].end <= row) ++extent;
    directory_.push_back({extents_[extent], extent + 1});
  }
}

std::uint64_t owned_numeric_live_bytes() { return live_bytes; }
void count_owned_storages(OwnedStorageCount count) { storage_count = count; }

}  // namespace quarvel::columns
