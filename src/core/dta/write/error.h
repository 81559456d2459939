#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/support/error.h"
#include "core/support/file.h"

namespace quarvel::dta {

// What a refusal calls a text of a column's source.
inline constexpr std::string_view SOURCE_TEXT = "R character value";

// Why a .dta file could not be written. A row is given from 0, and named from 1 as R counts it.
class DtaWriteError : public support::EngineError {
 public:
  static DtaWriteError no_variables();
  static DtaWriteError too_many_variables(std::size_t count, std::size_t maximum);
  static DtaWriteError invalid_metadata(std::string_view reason);
  static DtaWriteError invalid_variable(std::string_view variable, std::string_view reason);
  static DtaWriteError invalid_value(std::string_view variable, std::size_t row,
                                     std::string_view reason);
  static DtaWriteError invalid_value_labels(std::string_view variable, std::string_view reason);
  static DtaWriteError source_failed(std::string_view variable, std::size_t row,
                                     std::string_view reason);
  static DtaWriteError unusable_destination();
  static DtaWriteError overflow(std::string_view quantity);
  static DtaWriteError io(const support::IoError& error);

 private:
  explicit DtaWriteError(std::string message) : support::EngineError(std::move(message)) {}
};

}  // namespace quarvel::dta
