// Where a grouped bracket assignment spends its time, for whoever asks.
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include "native/support/objects.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

enum class Stage { Guard, Plan, Generation, Append, Count };

class StageProfile {
  using Clock = std::chrono::steady_clock;

 public:
  // Nothing while timing is off.
  using Start = std::optional<Clock::time_point>;

  Start start() const { return is_on_ ? Start(Clock::now()) : std::nullopt; }

  void record(Stage stage, Start since) {
    if (!since) return;
    Total& total = totals_[static_cast<std::size_t>(stage)];
    total.time += Clock::now() - *since;
    ++total.count;
  }

  // Returns work().
  template <class Work>
  auto measure(Stage stage, Work work) {
    const Start since = start();
    const auto result = work();
    record(stage, since);
    return result;
  }

  // The mean of each stage so far, or NA for one that was not measured.
  SEXP restart(bool is_on) {
    std::array<double, STAGE_COUNT> means;
    std::ranges::transform(totals_, means.begin(), [](const Total& total) {
      return total.count == 0 ? NA_REAL : total.time.count() / total.count;
    });
    totals_ = {};
    is_on_ = is_on;
    return r_support::r_doubles(means);
  }

 private:
  static constexpr auto STAGE_COUNT = static_cast<std::size_t>(Stage::Count);

  struct Total {
    std::chrono::duration<double, std::micro> time;
    double count;
  };

  std::array<Total, STAGE_COUNT> totals_{};
  bool is_on_ = false;
};

}  // namespace quarvel::fast_paths
