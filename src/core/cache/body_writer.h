// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "core/arrow/file_writer.h"
#include "core/cache/save_plan.h"
#include "core/cache/writer.h"

namespace quarvel::cache {

// Writes the dictionaries, numbered from 0, and the record batches. Gives their manifest when the
// options ask for checksums.
std::optional<ChecksumsDocument> write_body(arrow::FileWriter& writer, const SavePlan& plan,
                                            const ArrowWriteOptions& options,
                                            const support::InterruptPoll& poll);

}  // namespace quarvel::cache
