// Notes and characteristics as R code hands them over, in one flat character vector:
//
//   marker, note count, (number, text)..., characteristic count, (name, value)...
#pragma once

#include <string_view>

#include "bridge/r_calls.h"
#include "core/stata/annotations.h"

namespace quarvel::bridge {

// `envelope` is an ordinary character vector that the text rule has been through, or R's NULL for
// no annotations. `owner` names what it belongs to in a refusal, as "the dataset" or "variable
// `x`". A cache file admits longer texts than a .dta file. Duplicates are left for the writers to
// refuse.
stata::Annotations parse_stata_metadata_for_dta(SEXP envelope, std::string_view owner);
stata::Annotations parse_stata_metadata_for_arrow(SEXP envelope, std::string_view owner);

}  // namespace quarvel::bridge
