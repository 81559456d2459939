/*
 * Words the failures that several places report, so that the same failure reads alike wherever it
 * arises. The functions return the error and leave the throw to the caller.
 */
#include "core/dta/read/error.h"

namespace quarvel::dta {

DtaReadError DtaReadError::output_failed(std::string_view reason) {
  // The message goes in as an argument because a format string is checked at compile time, and
  // braces in a reason must stay plain text.
  return DtaReadError("{}", support::output_failure_message(reason));
}

DtaReadError DtaReadError::overflow(std::string_view what) {
  return DtaReadError("integer overflow while calculating {}", what);
}

// `context` has to read well after "while", as "reading legacy header" does.
DtaReadError DtaReadError::io(std::string_view context, std::uint64_t offset,
                              std::string_view kind) {
  return DtaReadError("I/O error while {} at byte offset {}: {}", context, offset, kind);
}

DtaReadError DtaReadError::unexpected_end(std::string_view context, std::uint64_t offset) {
  return io(context, offset, "UnexpectedEof");
}

DtaReadError DtaReadError::expected_tag(std::string_view label, std::uint64_t offset) {
  return DtaReadError("expected {} at byte offset {}", label, offset);
}

DtaReadError DtaReadError::truncated(std::string_view what, std::uint64_t offset,
                                     std::uint64_t needed, std::uint64_t available) {
  return DtaReadError("truncated {} at byte offset {}: needed {} bytes, only {} available", what,
                      offset, needed, available);
}

DtaReadError DtaReadError::unterminated(std::string_view what, std::uint64_t offset) {
  return DtaReadError("unterminated {} at byte offset {}", what, offset);
}

// `first` is the offset the file's map gives, `second` the one the reader worked out.
DtaReadError DtaReadError::section_mismatch(std::string_view section, std::uint64_t first,
                                            std::uint64_t second) {
  return DtaReadError("section {} has map offset {}, expected {}", section, first, second);
}

}  // namespace quarvel::dta
