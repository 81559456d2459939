// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <span>

#include "core/dta/write/column_window.h"
#include "core/dta/write/output.h"
#include "core/dta/write/strls.h"
#include "core/dta/write/writer.h"

namespace quarvel::dta {

// Turns the columns into rows. The calling thread fetches a block of rows; then each thread encodes
// slices of it in a buffer of its own and writes them to their places in the file.
ReplacementCounts write_observations(Output& output, std::span<ColumnWindow> columns,
                                     std::size_t rows, const StrlPlan& strls);

}  // namespace quarvel::dta
