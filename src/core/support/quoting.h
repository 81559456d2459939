#pragma once

#include <string>
#include <string_view>

namespace quarvel::support {

// `text` between double quotes, with backslash escapes for the quote, the backslash, whatever does
// not print and the line and paragraph separators, so that the result is always one line. Data
// signatures hash this form, so it must not change without need.
std::string debug_quoted(std::string_view text);

}  // namespace quarvel::support
