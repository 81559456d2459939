// Fresh memory for many blocks that their owners give back one by one, whenever they like: the
// columns of one read, which R frees as it collects them. A slab is mapped at once, on huge pages
// where the system has them, and faulted in on many threads, so that no one pays for its fresh
// pages one at a time. A block given back returns its whole pages to the system, and the last one
// the mapping.
//
// Slabs and their blocks are for one thread at a time; only the faulting in uses more.
#pragma once

#include <cstddef>
#include <memory>

namespace quarvel::support {

class Slab {
 public:
  // What a block costs beyond its own bytes, at most.
  static constexpr std::size_t BLOCK_OVERHEAD = 128;
  static constexpr std::size_t BLOCK_ALIGNMENT = 64;

  struct Close {
    void operator()(Slab* slab) const noexcept;
  };
  using Handle = std::unique_ptr<Slab, Close>;

  // Room for `bytes` of blocks; empty when the system has no memory for it.
  static Handle create(std::size_t bytes) noexcept;

  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  // Faults in all of its pages on `threads` threads, so that whoever touches a page first, a
  // block's owner on one thread too, finds it there. Where threads cannot be had, fewer do it.
  void fault_in(std::size_t threads) noexcept;
  // `bytes` of it, aligned to BLOCK_ALIGNMENT, or null when too little is left.
  void* take(std::size_t bytes) noexcept;
  // Gives back a block of any slab. Its bytes may be gone at once.
  static void give_back(void* block) noexcept;

  // The bytes of all blocks not yet given back, in every slab.
  static std::size_t held_bytes() noexcept;

 private:
  Slab(std::size_t mapped, std::size_t start) : mapped_(mapped), next_(start) {}
  ~Slab() = default;

  // Ends its creator's use: it lasts as long as its blocks, and no more is taken from it.
  void close() noexcept;
  void unmap_if_unused() noexcept;

  friend Close;

  std::size_t mapped_;
  std::size_t next_;  // the offset of the first untaken byte
  std::size_t blocks_ = 0;
  bool closed_ = false;
};

}  // namespace quarvel::support
