#pragma once

#include <deque>

#include "core/dta/read/sink.h"
#include "core/support/memory.h"

namespace quarvel::testing {

// Gives each column exactly its bytes, so that a sanitizer sees any write past them.
class MemorySink : public dta::OutputSink {
 public:
  void create_columns(std::span<const std::uint32_t>, std::size_t) override {}
  support::MutableBytes allocate_cells(std::size_t, std::size_t bytes) override {
    return cells_.emplace_back(bytes).span();
  }
  std::span<double> allocate_doubles(std::size_t, std::size_t rows) override {
    return doubles_.emplace_back(rows).span();
  }

 private:
  std::deque<support::RawArray<std::byte>> cells_;
  std::deque<support::RawArray<double>> doubles_;
};

}  // namespace quarvel::testing
