// The folder's own header: no other folder includes it.
#pragma once

#include <string_view>
#include <vector>

#include "core/dta/read/reader.h"
#include "core/support/function_ref.h"

namespace quarvel::dta {

// Walks the whole value-label section and checks every table, but decodes only those whose names
// are wanted. They come in file order.
std::vector<ValueLabelTable> read_value_label_section(
    const DtaReader& reader, support::FunctionRef<bool(std::string_view)> wanted,
    const support::InterruptPoll& poll);

}  // namespace quarvel::dta
