// The records of the two sections that hold free text.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>

#include "core/dta/write/dataset.h"
#include "core/dta/write/output.h"

namespace quarvel::dta {

// The dataset's notes and characteristics, then each variable's.
void write_characteristics(Output& output, const WriteDataset& dataset, std::size_t name_width);

// Each table that a variable uses, where it is first used, sorted by key.
void write_value_labels(Output& output, const WriteDataset& dataset, std::size_t name_width);

}  // namespace quarvel::dta
