// Vectors that call an R function in the middle of whatever reads them, for tests.
#pragma once

#include "rapi/r.h"

namespace quarvel::r_columns {

void register_callback_classes();

}  // namespace quarvel::r_columns
