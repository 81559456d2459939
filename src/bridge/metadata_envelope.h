// Notes and characteristics as R code hands them over, in one flat character vector:
//
//   marker, note count, (number, text)..., characteristic count, (name, value)...
#pragma once

#include "core/stata/annotations.h"
#include "rapi/r.h"

namespace quarvel::bridge {

// `envelope` is an ordinary character vector, or R's NULL for no annotations. A cache file admits
// longer texts than a .dta file. Duplicates are left for the writers to refuse.
stata::Annotations parse_stata_metadata_for_dta(SEXP envelope);
stata::Annotations parse_stata_metadata_for_arrow(SEXP envelope);

}  // namespace quarvel::bridge
