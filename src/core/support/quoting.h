#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// `text` between double quotes, with backslash escapes for the quote, the backslash and whatever
// does not print. Data signatures hash this form, so it must never change.
std::string debug_quoted(std::string_view text);

}  // namespace quarvel
