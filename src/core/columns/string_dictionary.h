// String columns that keep each distinct text once, and a 32-bit code for each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "core/support/memory.h"

namespace quarvel::columns {

// Texts in UTF-8, end to end in one arena. A text's position is its code.
class StringTable {
 public:
  std::size_t size() const { return ends_.size(); }

  // Not NUL-terminated, and never a null pointer.
  std::string_view operator[](std::size_t code) const {
    const std::size_t begin = code == 0 ? 0 : ends_[code - 1];
    const std::size_t length = ends_[code] - begin;
    return length == 0 ? std::string_view("") : std::string_view(arena_.data() + begin, length);
  }

  // The length in bytes of the longest text.
  std::size_t max_width() const { return max_width_; }

  void append(std::string_view text);
  // Room for `texts` texts of `bytes` in all, where they are known beforehand, faulted in on
  // `threads` threads. A hint, that may fail silently: append() reports the failure that counts.
  void reserve(std::size_t texts, std::size_t bytes, std::size_t threads);
  void shrink_to_fit();

 private:
  support::GrowingArray<char> arena_;
  support::GrowingArray<std::size_t> ends_;
  std::size_t max_width_ = 0;
};

// A finished column. It never changes, so copies and subsets share its entries.
struct DictStringStorage {
  support::RawArray<std::uint32_t> codes;  // each below entries->size()
  std::shared_ptr<const StringTable> entries;

  std::size_t rows() const { return codes.size(); }
  std::string_view text_at(std::size_t row) const { return (*entries)[codes[row]]; }
};

// Collects the rows of a column in order, on one thread at a time. Codes are given out in the order
// in which texts are first seen. Every failure is an EngineError worded as an output failure.
class StringColumnBuilder {
 public:
  // Exactly this many rows are to be pushed.
  explicit StringColumnBuilder(std::size_t rows);

  // Room for `texts` distinct texts of `bytes` in all, so that interning them moves nothing. Its
  // index fails as growing to them would; the rest is a hint, as StringTable::reserve() is.
  void reserve(std::size_t texts, std::size_t bytes, std::size_t threads);
  // The code of a text, new or known. No row is added.
  std::uint32_t intern(std::string_view text);
  // Faster than one by one when there are many distinct texts, as it overlaps their cache misses.
  void intern(std::span<const std::string_view> texts, std::uint32_t* codes);
  // The codes of the texts up to the first that is new; returns how many. Any number of threads may
  // look at once.
  std::size_t find(std::span<const std::string_view> texts, std::uint32_t* codes) const;

  void push_code(std::uint32_t code) { codes_[pushed_++] = code; }
  void push(std::string_view text) { push_code(intern(text)); }
  void push(std::span<const std::string_view> texts) {
    intern(texts, push_unset(texts.size()).data());
  }
  // Adds rows whose codes the caller then fills in.
  std::span<std::uint32_t> push_unset(std::size_t rows) {
    return codes_.span().subspan(std::exchange(pushed_, pushed_ + rows), rows);
  }

  DictStringStorage finish() &&;

 private:
  // Holding the hash spares most text comparisons, and lets the index grow without the texts.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t code_plus_one;  // 0 in an empty slot
  };

  template <class Visit>
  std::size_t visit_hashed(std::span<const std::string_view> texts, Visit visit) const;
  std::size_t slot_of(std::string_view text, std::uint32_t hash) const;
  std::uint32_t intern(std::string_view text, std::uint32_t hash);
  std::uint32_t add(std::string_view text, std::uint32_t hash, Slot& slot);
  void resize_index(std::size_t slots);

  support::RawArray<std::uint32_t> codes_;
  std::size_t pushed_ = 0;
  StringTable entries_;
  support::RawArray<Slot> index_;  // open addressing; a power of two, at most half full
};

}  // namespace quarvel::columns
