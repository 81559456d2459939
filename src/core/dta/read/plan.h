// What a read takes from the data section, and how it divides the work.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dta/read/metadata.h"
#include "core/dta/read/request.h"
#include "core/support/checked.h"

namespace quarvel::dta {

// The most bytes of rows that are ever read at once. A wider row is read cell by cell.
inline constexpr std::size_t MAX_BLOCK_BYTES = 8 << 20;

struct ObservationPlan {
  std::vector<std::uint32_t> variables;  // one for each column of the result
  std::uint64_t first_observation = 0;
  std::size_t rows = 0;
  std::size_t block_rows = 1;
  std::size_t workers = 1;       // the calling thread included
  std::size_t strl_workers = 1;  // for looking up the strL records of a column's rows

  std::size_t block_count() const { return support::ceil_div(rows, block_rows); }
  std::uint64_t row_offset(const DtaMetadata& metadata, std::size_t row) const {
    return metadata.payload_offset(Section::Data) + (first_observation + row) * metadata.row_width;
  }
};

// Throws for a variable that the file does not have.
ObservationPlan build_observation_plan(const DtaMetadata& metadata, const ReadRequest& request);

}  // namespace quarvel::dta
