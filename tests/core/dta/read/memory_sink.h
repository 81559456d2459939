#pragma once

#include <deque>

#include "core/dta/read/sink.h"
#include "core/support/memory.h"

namespace quarvel::testing {

// Gives each column exactly its bytes, so that a sanitizer sees any write past them.
class MemorySink : public dta::OutputSink {
 public:
  void create_columns(std::span<const std::uint32_t>, std::size_t numeric_bytes) override {
    announced_bytes = numeric_bytes;
  }
  support::MutableBytes allocate_cells(std::size_t, std::size_t bytes) override {
    allocated_bytes += bytes;
    return cells_.emplace_back(bytes).span();
  }
  std::span<double> allocate_doubles(std::size_t, std::size_t rows) override {
    allocated_bytes += rows * sizeof(double);
    return doubles_.emplace_back(rows).span();
  }

  std::size_t announced_bytes = 0;
  std::size_t allocated_bytes = 0;

 private:
  std::deque<support::RawArray<std::byte>> cells_;
  std::deque<support::RawArray<double>> doubles_;
};

}  // namespace quarvel::testing
