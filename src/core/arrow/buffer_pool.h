#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/arrow/buffer.h"
#include "core/support/memory.h"

namespace quarvel::arrow {

// A buffer whose bytes are still to be written, before anyone else sees it.
struct FreshBuffer {
  MutableBytes bytes;
  Buffer buffer;
};

// Memory for the buffers that one thread decodes. A column's share of a record batch is far smaller
// than a huge page, and faulting it in by ordinary pages costs several times as much as reading it.
// So a large read cuts its buffers from slabs of huge pages. Each buffer still gives its own memory
// back when it dies: one column that is kept does not hold on to its neighbours.
class BufferPool {
 public:
  // `expected_bytes` is a guess at the sum of all that will be asked for.
  explicit BufferPool(std::uint64_t expected_bytes = 0)
      : uses_slabs_(expected_bytes >= HUGE_PAGE_BYTES) {}

  FreshBuffer allocate(std::size_t size);

 private:
  bool uses_slabs_;
  std::shared_ptr<RawArray<std::byte>> slab_;
  MutableBytes unused_;
};

}  // namespace quarvel::arrow
