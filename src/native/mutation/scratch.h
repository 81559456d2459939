// Native memory for the length of one write. Unlike r_scratch(), it neither prompts a collection
// nor waits for one, which matters when it is the size of a column.
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/support/function_ref.h"
#include "rapi/r.h"

namespace quarvel::mutation {

class Scratch {
 public:
  // Uninitialised, and counted as CopyCounter::NativeScratchAllocated. Where there is no memory
  // for them, raises the shortage of `what` they are for.
  template <class T>
  std::span<T> allocate(std::size_t count, const char* what) {
    return {static_cast<T*>(allocate_bytes(count * sizeof(T), what)), count};
  }

 private:
  friend void with_scratch(support::FunctionRef<void(Scratch&)> body);

  struct Block {
    void* data;
    std::size_t bytes;
  };
  // One for rows, and one for new or old values.
  using Blocks = std::array<Block, 2>;

  void* allocate_bytes(std::size_t bytes, const char* what);
  void release() noexcept;

  // Faulting fresh pages in takes several times as long as the write that they serve, so blocks of
  // moderate size wait here for the next one.
  static inline Blocks spares_{};

  Blocks blocks_{};
  std::size_t used_ = 0;
};

// Takes back what the body allocated, however it ends.
void with_scratch(support::FunctionRef<void(Scratch&)> body);

}  // namespace quarvel::mutation
