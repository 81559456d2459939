// quarvel_append_blank_names: any number of empty strings in constant space.
//
// Removing an attribute leaves its value counted as referenced for good, but replacing it does not.
// A table wears blank names for a moment so that its own stay unshared and can grow in place again.
#pragma once

#include "rapi/r.h"

namespace quarvel::mutation {

void register_blank_names_class();

SEXP make_blank_names(R_xlen_t length);

}  // namespace quarvel::mutation
