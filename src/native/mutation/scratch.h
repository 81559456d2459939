// Native memory for the length of one write. Unlike r_scratch(), it neither prompts a collection
// nor waits for one, which matters when it is the size of a column.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/support/function_ref.h"
#include "rapi/r.h"

namespace quarvel::mutation {

class Scratch {
 public:
  // Uninitialised, and counted as CopyCounter::NativeScratchAllocated. Raises `no_memory`.
  template <class T>
  std::span<T> allocate(std::size_t count, const char* no_memory) {
    return {static_cast<T*>(allocate_bytes(count * sizeof(T), no_memory)), count};
  }

 private:
  friend void with_scratch(FunctionRef<void(Scratch&)> body);

  // One block for rows, and one for new or old values.
  static constexpr std::size_t MAX_BLOCKS = 2;

  void* allocate_bytes(std::size_t bytes, const char* no_memory);

  std::array<void*, MAX_BLOCKS> blocks_{};
  std::size_t used_ = 0;
};

// Frees what the body allocated, however it ends.
void with_scratch(FunctionRef<void(Scratch&)> body);

}  // namespace quarvel::mutation
