#include "core/dta/read/shared_strings.h"

#include <chrono>
#include <thread>

namespace quarvel::dta {

SharedStringColumn::SharedStringColumn(StringColumnBuilder& builder, std::size_t rows,
                                       std::size_t blocks)
    : builder_(builder), codes_(builder.push_unset(rows)), done_(blocks) {}

void SharedStringColumn::put(std::size_t block, std::size_t first_row,
                             std::span<const std::string_view> texts) {
  std::uint32_t* codes = codes_.data() + first_row;
  const auto take_known = [&] {
    const std::size_t known = builder_.find(texts, codes);
    texts = texts.subspan(known);
    codes += known;
  };
  if (const std::shared_lock reading(dictionary_mutex_, std::try_to_lock); reading) take_known();
  if (!texts.empty()) {
    if (!await_turn(block)) return;
    // Only the block whose turn it is writes, so it can read without shutting the others out.
    take_known();
  }
  if (!texts.empty()) {
    const std::lock_guard writing(dictionary_mutex_);
    builder_.intern(texts, codes);
  }
  mark_done(block);
}

void SharedStringColumn::abandon() {
  const std::lock_guard lock(progress_mutex_);
  abandoned_ = true;
  progressed_.notify_all();
}

bool SharedStringColumn::await_turn(std::size_t block) {
  // A turn usually comes sooner than a sleeping thread wakes, and later blocks would wait for both.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (turn_ != block && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
  std::unique_lock lock(progress_mutex_);
  progressed_.wait(lock, [&] { return turn_ == block || abandoned_; });
  return !abandoned_;
}

void SharedStringColumn::mark_done(std::size_t block) {
  const std::lock_guard lock(progress_mutex_);
  done_[block] = true;
  while (turn_ < done_.size() && done_[turn_]) ++turn_;
  progressed_.notify_all();
}

}  // namespace quarvel::dta
