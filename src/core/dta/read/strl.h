// A strL cell holds no text, but points at a GSO record in the section after the data.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <span>

#include "core/dta/read/plan.h"
#include "core/dta/read/reader.h"
#include "core/support/memory.h"

namespace quarvel::dta {

struct StrlColumn {
  const DtaVariable* variable;
  support::RawArray<std::uint64_t> cells;  // as the file has them
  columns::StringColumnBuilder* output;
};

// Checks every pointer, then every record of the section, and gives each row its text.
void resolve_strls(const DtaReader& reader, const ObservationPlan& plan,
                   std::span<const StrlColumn> columns, const support::InterruptPoll& poll);

}  // namespace quarvel::dta
