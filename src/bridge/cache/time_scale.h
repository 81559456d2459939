// Between R's times, which are doubles, and Arrow's, which are counts of ticks. Saving and reading
// use these same two expressions, so a read accepts whatever a save writes.
// The folder's own header: no other folder includes it.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "bridge/cache/column_error.h"
#include "core/arrow/type.h"
#include "core/cache/documents.h"

namespace quarvel::bridge {

class TimeScale {
 public:
  // R counts in `units`, one of difftime's; a refusal of others names the `column`.
  TimeScale(arrow::TimeUnit tick, std::string_view units, std::string_view column)
      : ticks_per_second_(TICKS_PER_SECOND[static_cast<std::size_t>(tick)]) {
    const auto seconds = cache::difftime_unit_seconds(units);
    if (!seconds) fail_column(column, "has unsupported difftime units `{}`", units);
    seconds_per_unit_ = *seconds;
  }

  double to_ticks(double time) const {
    return std::round(seconds_per_unit_ * time * ticks_per_second_);
  }
  double from_ticks(double ticks) const { return ticks / ticks_per_second_ / seconds_per_unit_; }

 private:
  static constexpr double TICKS_PER_SECOND[] = {1, 1e3, 1e6, 1e9};

  double ticks_per_second_;
  double seconds_per_unit_ = 1;
};

}  // namespace quarvel::bridge
