#pragma once

#include <cstddef>

namespace quarvel::testing {

// While one lives, operator new refuses every block on the thread that made it, as an empty heap
// would, so that a test sees what a failure needs of the heap on its way out.
class HeapRefused {
 public:
  HeapRefused();
  HeapRefused(const HeapRefused&) = delete;
  HeapRefused& operator=(const HeapRefused&) = delete;
  ~HeapRefused();
};

// While one lives, operator new refuses every `period`-th block that the other threads ask for,
// counted across them, as a heap would that runs short now and then: their shortages then come
// at every point of their work, while the thread that made it is never refused.
class HeapRefusedElsewhere {
 public:
  explicit HeapRefusedElsewhere(std::size_t period);
  HeapRefusedElsewhere(const HeapRefusedElsewhere&) = delete;
  HeapRefusedElsewhere& operator=(const HeapRefusedElsewhere&) = delete;
  ~HeapRefusedElsewhere();

  // How many blocks were refused.
  std::size_t refusals() const;
};

}  // namespace quarvel::testing
