#include "core/dta/read/shared_strings.h"

#include <utility>

#include "core/support/bytes.h"
#include "core/support/interrupt.h"
#include "core/support/memory.h"

namespace quarvel::dta {
SharedStringColumn::WaitingRows::WaitingRows(Rows rows) : codes(rows.codes) {
  std::size_t length = 0;
  for (const std::string_view text : rows.texts) length += text.size();
  support::allocating(length + rows.texts.size() * sizeof(std::string_view),
                      "the texts of a block that waits for its turn", [&] {
                        bytes.resize(length);
                        texts.assign(rows.texts.begin(), rows.texts.end());
                      });
  char* copy = bytes.data();
  for (std::string_view& text : texts) {
    support::copy_bytes(support::text_bytes(text), copy);
    text = {copy, text.size()};
    copy += text.size();
  }
}

SharedStringColumn::SharedStringColumn(columns::StringColumnBuilder& builder, std::size_t rows,
                                       std::size_t blocks, std::size_t backlog)
    : builder_(builder),
      codes_(builder.push_unset(rows)),
      backlog_(backlog),
      done_(blocks),
      handed_back_(blocks) {}

void SharedStringColumn::put(std::size_t block, std::size_t first_row,
                             std::span<const std::string_view> texts) {
  if (take_up(block)) return;
  Rows rows{texts, codes_.data() + first_row};
  if (const std::shared_lock reading(dictionary_mutex_, std::try_to_lock); reading) {
    rows = without_known(rows);
  }
  if (rows.texts.empty()) return mark_done(block);
  if (is_turn_of(block)) {
    add_in_turn(rows);
    return mark_done(block);
  }
  WaitingRows copy(rows);
  const std::lock_guard lock(progress_mutex_);
  waiting_.emplace(block, std::move(copy));
}

void SharedStringColumn::catch_up(support::FunctionRef<void()> poll) {
  for (;;) {
    std::unique_lock lock(progress_mutex_);
    auto next = waiting_.extract(turn_);
    if (next.empty()) return;
    // Still put while it is out, so that a thread running its block again adds nothing.
    adding_ = next.key();
    lock.unlock();
    try {
      poll();
      add_in_turn({next.mapped().texts, next.mapped().codes});
    } catch (...) {
      // Still its turn: whoever catches up next adds it.
      lock.lock();
      waiting_.insert(std::move(next));
      adding_.reset();
      throw;
    }
    mark_done(next.key());
  }
}

void SharedStringColumn::await_room(support::FunctionRef<void()> poll) {
  std::unique_lock lock(progress_mutex_);
  while (!progressed_.wait_for(lock, support::POLL_WAIT, [&] { return has_room(); })) {
    lock.unlock();
    poll();
    lock.lock();
  }
}

void SharedStringColumn::abandon() {
  const std::lock_guard lock(progress_mutex_);
  abandoned_ = true;
  progressed_.notify_all();
}

void SharedStringColumn::release_waiting(std::size_t block) {
  const std::lock_guard lock(progress_mutex_);
  if (!handed_back_[block]) ++handed_back_count_;
  handed_back_[block] = true;
  progressed_.notify_all();
}

SharedStringColumn::Rows SharedStringColumn::without_known(Rows rows) const {
  const std::size_t known = builder_.find(rows.texts, rows.codes);
  return {rows.texts.subspan(known), rows.codes + known};
}

// Nobody waits while a block handed back is not yet taken up again: some thread must be free to
// take it, and whoever does adds it or leaves it to wait.
bool SharedStringColumn::has_room() const {
  return waiting_.size() <= backlog_ || abandoned_ || handed_back_count_ > 0;
}

// Takes up a block that may have been handed back, and answers whether an earlier run of it, cut
// short later, already added or left its rows.
bool SharedStringColumn::take_up(std::size_t block) {
  const std::lock_guard lock(progress_mutex_);
  if (handed_back_[block]) --handed_back_count_;
  handed_back_[block] = false;
  return done_[block] || waiting_.contains(block) || adding_ == block;
}

bool SharedStringColumn::is_turn_of(std::size_t block) {
  const std::lock_guard lock(progress_mutex_);
  return turn_ == block;
}

void SharedStringColumn::add_in_turn(Rows rows) {
  // Only the block whose turn it is writes, so it can read without shutting the others out.
  rows = without_known(rows);
  if (rows.texts.empty()) return;
  const std::lock_guard writing(dictionary_mutex_);
  builder_.intern(rows.texts, rows.codes);
}

void SharedStringColumn::mark_done(std::size_t block) {
  const std::lock_guard lock(progress_mutex_);
  done_[block] = true;
  if (adding_ == block) adding_.reset();
  while (turn_ < done_.size() && done_[turn_]) ++turn_;
  if (waiting_.size() <= backlog_) progressed_.notify_all();
}

}  // namespace quarvel::dta
