// The folder's own header: no other folder includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarvel::dta {

struct RowWindow {
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> n_max;

  // How many of a file's observations lie in the window.
  constexpr std::uint64_t rows_of(std::uint64_t observations) const {
    const std::uint64_t rest = observations - std::min(skip, observations);
    return std::min(rest, n_max.value_or(rest));
  }
};

struct ReadRequest {
  // Variable indices in the order wanted, of which repeats are dropped; nothing for all.
  std::optional<std::vector<std::uint32_t>> projection;
  RowWindow window;
  std::size_t threads = 0;  // 0 lets the reader choose
  bool compact = false;     // keeps byte, int, long and float columns in their cells
};

}  // namespace quarvel::dta
