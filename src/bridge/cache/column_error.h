// The folder's own header: no other folder includes it.
#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

#include "core/support/error.h"

namespace quarvel::bridge {

// Throws "column `name` " followed by the finding.
template <class... Args>
[[noreturn]] void fail_column(std::string_view name, fmt::format_string<Args...> finding,
                              Args&&... args) {
  throw support::EngineError(
      fmt::format("column `{}` {}", name, fmt::format(finding, std::forward<Args>(args)...)));
}

}  // namespace quarvel::bridge
