// The folder's own header: no other folder includes it.
#pragma once

#include <span>

#include "core/dta/read/plan.h"
#include "core/dta/read/reader.h"

namespace quarvel::dta {

// Checks that the data and the strL records lie where the map says. That also bounds the number of
// rows by the file's length, so it comes before any output is allocated.
void check_data_section(const DtaReader& reader);

// Fills the outputs, one for each variable of the plan.
void read_observations(const DtaReader& reader, const ObservationPlan& plan,
                       std::span<ColumnOutput> outputs, const support::InterruptPoll& poll);

}  // namespace quarvel::dta
