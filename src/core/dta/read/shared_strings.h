// The folder's own header: no other folder includes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/columns/string_dictionary.h"
#include "core/support/function_ref.h"

namespace quarvel::dta {

// A string column that several threads fill, each from its own block of rows, with the same codes
// as one thread would give it. Known texts are looked up at once. New ones must wait until all
// earlier blocks are done, but their thread need not: it leaves a copy for whoever is free then.
//
// Blocks are started in order. A thread calls put() on every column, then catch_up() on every
// column, then await_room() on every column.
class SharedStringColumn {
 public:
  // `backlog` is how many blocks may be left waiting before await_room() holds a thread back.
  SharedStringColumn(columns::StringColumnBuilder& builder, std::size_t rows, std::size_t blocks,
                     std::size_t backlog);

  void put(std::size_t block, std::size_t first_row, std::span<const std::string_view> texts);
  // Adds the waiting blocks whose turn has come, calling poll() before each.
  void catch_up(support::FunctionRef<void()> poll);
  void await_room();

  // For when a block will never be put: releases whoever waits, and leaves the column unfinished.
  void abandon();

 private:
  struct Rows {
    std::span<const std::string_view> texts;
    std::uint32_t* codes;
  };

  struct WaitingRows {
    explicit WaitingRows(Rows rows);

    std::vector<char> bytes;
    std::vector<std::string_view> texts;
    std::uint32_t* codes;
  };

  Rows without_known(Rows rows) const;
  bool is_turn_of(std::size_t block);
  void add_in_turn(Rows rows);
  void mark_done(std::size_t block);

  columns::StringColumnBuilder& builder_;
  std::span<std::uint32_t> codes_;
  std::size_t backlog_;
  std::shared_mutex dictionary_mutex_;

  std::mutex progress_mutex_;  // guards the rest
  std::condition_variable progressed_;
  std::vector<bool> done_;
  std::size_t turn_ = 0;  // the first block that is not done
  std::map<std::size_t, WaitingRows> waiting_;
  bool abandoned_ = false;
};

}  // namespace quarvel::dta
