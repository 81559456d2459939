#pragma once

#include <cstdint>
#include <vector>

#include "core/dta/write/dataset.h"
#include "core/support/file.h"
#include "core/support/interrupt.h"

namespace quarvel::dta {

// For each variable, how many numbers its storage could not hold and `.` stands for instead.
using ReplacementCounts = std::vector<std::uint64_t>;

// Writes the dataset into an empty file, as release 118, or 119 when it has too many variables for
// that. Throws a DtaWriteError, or lets the poll's interrupt pass, and then leaves the file as far
// as it got.
ReplacementCounts write_dta(support::File& file, const WriteDataset& dataset,
                            const support::InterruptPoll& poll = support::never_interrupted);

}  // namespace quarvel::dta
