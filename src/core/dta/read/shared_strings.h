// The folder's own header: no other folder includes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
// column, then await_room() on every column. Where memory runs out in any of them, the same calls
// can be made again for that block, on any thread, with the same result: a thread that hands its
// block to another says so with release_waiting() first.
class SharedStringColumn {
 public:
  // `backlog` is how many blocks may be left waiting before await_room() holds a thread back.
  SharedStringColumn(columns::StringColumnBuilder& builder, std::size_t rows, std::size_t blocks,
                     std::size_t backlog);

  void put(std::size_t block, std::size_t first_row, std::span<const std::string_view> texts);
  // Adds the waiting blocks whose turn has come, calling poll() before each.
  void catch_up(support::FunctionRef<void()> poll);
  // Holds the thread back while too many blocks wait, calling poll() about once a millisecond.
  void await_room(support::FunctionRef<void()> poll);

  // For when a block will never be put: releases whoever waits, and leaves the column unfinished.
  void abandon();
  // For when a block is handed to another thread: until some thread puts it again, nobody waits
  // for room, so that some thread is free to take it however many blocks wait meanwhile. It asks
  // for no memory.
  void release_waiting(std::size_t block);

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
  bool has_room() const;
  bool take_up(std::size_t block);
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
  std::optional<std::size_t> adding_;  // the block that catch_up() took out of waiting_
  std::vector<bool> handed_back_;      // blocks to be put again, kept from the start
  std::size_t handed_back_count_ = 0;
  bool abandoned_ = false;
};

}  // namespace quarvel::dta
