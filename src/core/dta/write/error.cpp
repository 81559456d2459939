/*
 * Builds the message of each refusal to write a .dta file. The constructor is private, so these
 * functions fix the wording, and callers supply only the names, numbers and reasons. Those that
 * concern a variable quote its name, and those that concern a cell add its row as well.
 */
#include "core/dta/write/error.h"

#include <fmt/core.h>

#include "core/support/quoting.h"

namespace quarvel::dta {

DtaWriteError DtaWriteError::no_variables() {
  return DtaWriteError("a Stata dataset must contain at least one variable");
}

DtaWriteError DtaWriteError::too_many_variables(std::size_t count, std::size_t maximum) {
  return DtaWriteError(
      fmt::format("{} variables exceeds the supported maximum of {}", count, maximum));
}

DtaWriteError DtaWriteError::invalid_metadata(std::string_view reason) {
  return DtaWriteError(fmt::format("invalid dataset metadata: {}", reason));
}

DtaWriteError DtaWriteError::invalid_variable(std::string_view variable, std::string_view reason) {
  return DtaWriteError(
      fmt::format("invalid variable {}: {}", support::debug_quoted(variable), reason));
}

DtaWriteError DtaWriteError::invalid_value(std::string_view variable, std::size_t row,
                                           std::string_view reason) {
  // Callers pass the row from 0 and must not add one themselves: row 0 is reported as row 1.
  return DtaWriteError(fmt::format("invalid value in variable {} at row {}: {}",
                                   support::debug_quoted(variable), row + 1, reason));
}

DtaWriteError DtaWriteError::invalid_value_labels(std::string_view variable,
                                                  std::string_view reason) {
  return DtaWriteError(fmt::format("invalid value labels for variable {}: {}",
                                   support::debug_quoted(variable), reason));
}

DtaWriteError DtaWriteError::source_failed(std::string_view variable, std::size_t row,
                                           std::string_view reason) {
  // ColumnWindow uses this both when a reader fails and when a fetched text is not valid UTF-8.
  // The row is the one asked for, which need not be the first of its region.
  return DtaWriteError(fmt::format("column source failed for variable {} at row {}: {}",
                                   support::debug_quoted(variable), row + 1, reason));
}

DtaWriteError DtaWriteError::unusable_destination() {
  return DtaWriteError(
      "DTA output destination must be empty, positioned at byte zero, and honor seeked writes");
}

DtaWriteError DtaWriteError::overflow(std::string_view quantity) {
  return DtaWriteError(fmt::format("integer overflow while calculating {}", quantity));
}

DtaWriteError DtaWriteError::io(const support::IoError& error) {
  // Only the message of the IoError is kept; the result is a DtaWriteError like the others.
  return DtaWriteError(fmt::format("I/O error while writing DTA output: {}", error.message()));
}

}  // namespace quarvel::dta
