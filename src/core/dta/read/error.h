// The folder's own header: no other folder includes it.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/support/error.h"
#include "core/support/memory.h"

namespace quarvel::dta {

// Every failure of the reader. The messages that several places raise have a function here.
class DtaReadError : public support::EngineError {
 public:
  template <class... Args>
  explicit DtaReadError(fmt::format_string<Args...> message, Args&&... args)
      : support::EngineError(fmt::format(message, std::forward<Args>(args)...)) {}

  // A failure of the sink, or of the assembly of what it holds.
  static DtaReadError output_failed(std::string_view reason);
  static DtaReadError overflow(std::string_view what);

  static DtaReadError io(std::string_view context, std::uint64_t offset, std::string_view kind);
  static DtaReadError unexpected_end(std::string_view context, std::uint64_t offset);
  static DtaReadError expected_tag(std::string_view label, std::uint64_t offset);
  static DtaReadError truncated(std::string_view what, std::uint64_t offset, std::uint64_t needed,
                                std::uint64_t available);
  static DtaReadError unterminated(std::string_view what, std::uint64_t offset);
  static DtaReadError section_mismatch(std::string_view section, std::uint64_t first,
                                       std::uint64_t second);
};

}  // namespace quarvel::dta
