#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "core/support/function_ref.h"

namespace quarvel::dta {

// Keeps file order where it matters while threads work on different blocks: in the rows of a string
// column, and in which failure is reported. Blocks must be started in order, and each must either
// take its turn at every column or fail.
class BlockOrder {
 public:
  explicit BlockOrder(std::size_t columns) : turns_(columns) {}

  // Runs `work` once all earlier blocks have had their turn at the column, unless the read fails.
  void take_turn(std::size_t column, std::size_t block, FunctionRef<void()> work);

  // Records the exception being handled, and releases whoever waits.
  void fail(std::size_t block);
  // Once the threads are joined: throws the failure of the earliest block, if any failed.
  void rethrow_failure() const;

 private:
  struct Turn {
    std::mutex mutex;
    std::condition_variable passed;
    std::size_t block = 0;
    bool abandoned = false;
  };

  std::vector<Turn> turns_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
  std::size_t failed_block_ = 0;
};

}  // namespace quarvel::dta
