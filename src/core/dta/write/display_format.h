// The folder's own header: no other folder includes it.
#pragma once

#include <string_view>

#include "core/stata/storage.h"

namespace quarvel::dta {

// Whether Stata accepts the format for a variable of that storage.
bool is_valid_display_format(stata::DtaStorageType storage, std::string_view format);

}  // namespace quarvel::dta
