#pragma once

#include "rapi/r.h"

namespace quarvel {

// The lower-case letter of a string of one ASCII letter; otherwise raises, naming `argument`.
int parse_tag_letter(SEXP string, const char* argument);

// Copies `dim` with any `dimnames`, then `names`.
void copy_shape_attributes(SEXP to, SEXP from);

}  // namespace quarvel
