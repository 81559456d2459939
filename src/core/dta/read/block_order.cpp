/*
 * Gives each column its own lock and block counter, so that a thread waits only for earlier blocks
 * of the same column, while a failure abandons the turns of all columns.
 */
#include "core/dta/read/block_order.h"

namespace quarvel::dta {

void BlockOrder::take_turn(std::size_t column, std::size_t block, FunctionRef<void()> work) {
  Turn& turn = turns_[column];
  std::unique_lock lock(turn.mutex);
  turn.passed.wait(lock, [&] { return turn.block == block || turn.abandoned; });
  if (turn.abandoned) return;
  // If this throws, the counter stays put, and later blocks wait until fail() releases them.
  work();
  ++turn.block;
  lock.unlock();
  turn.passed.notify_all();
}

void BlockOrder::fail(std::size_t block) {
  for (Turn& turn : turns_) {
    const std::lock_guard lock(turn.mutex);
    turn.abandoned = true;
    turn.passed.notify_all();
  }
  const std::lock_guard lock(failure_mutex_);
  // After a failure of block 3, one of block 5 is dropped and one of block 2 takes its place.
  if (failure_ && failed_block_ < block) return;
  failure_ = std::current_exception();
  failed_block_ = block;
}

void BlockOrder::rethrow_failure() const {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace quarvel::dta
