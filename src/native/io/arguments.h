// The arguments that several file routines take. Each function raises for a malformed one.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "rapi/r.h"

namespace quarvel::io {

// Raises the engine's refusal of a string that is not valid in its own encoding, `what` naming it:
// bridge::invalid_text_message().
void refuse_invalid_text(SEXP string, std::string_view what);

// A string as UTF-8 (r_support::utf8_view()), in memory that lasts until the routine ends whatever
// R code runs. One that is not valid in its own encoding, or is marked as bytes, is refused, `what`
// naming it.
std::string_view utf8_argument(SEXP string, std::string_view what);

// A path as R's file functions give it to the system (r_support::path_view()), in the same memory.
// Raises "{what} is not valid UTF-8" for a path in an encoding of its own that it does not hold,
// and refuses one marked as bytes as refuse_invalid_text() does.
std::string_view path_text(SEXP string, const char* what);
// The one path of `file`, as path_text().
std::string_view path_argument(SEXP file, const char* what);

// One integer that is not negative.
std::size_t count_argument(SEXP x, const char* message);
std::size_t thread_count_argument(SEXP threads);

bool flag_argument(SEXP x, const char* message);

// A copy of the indices that lasts until the routine ends, or nothing for R's NULL.
std::optional<std::span<const int>> column_selection_argument(SEXP columns);

// The rows to skip, or the most to read; its range is the engine's to judge.
double row_bound_argument(SEXP bound,
                          const char* message = "internal row bounds must be numeric scalars");

}  // namespace quarvel::io
