#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/columns/string_dictionary.h"

namespace quarvel::dta {

// A string column that several threads fill, each from its own block of rows, with the same codes
// as one thread would give it. A block of known texts, the usual kind, never waits. A block with
// new texts adds them once all earlier blocks are done, so blocks must be started in order.
class SharedStringColumn {
 public:
  SharedStringColumn(StringColumnBuilder& builder, std::size_t rows, std::size_t blocks);

  void put(std::size_t block, std::size_t first_row, std::span<const std::string_view> texts);

  // For when a block will never be put: releases whoever waits, and leaves the column unfinished.
  void abandon();

 private:
  bool await_turn(std::size_t block);
  void mark_done(std::size_t block);

  StringColumnBuilder& builder_;
  std::span<std::uint32_t> codes_;
  std::shared_mutex dictionary_mutex_;

  std::mutex progress_mutex_;
  std::condition_variable progressed_;
  std::vector<bool> done_;
  std::atomic<std::size_t> turn_ = 0;  // the first block that is not done
  bool abandoned_ = false;
};

}  // namespace quarvel::dta
