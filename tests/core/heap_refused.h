#pragma once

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

}  // namespace quarvel::testing
