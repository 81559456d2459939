#pragma once

#include <cstddef>
#include <string>

#include "core/arrow/compression.h"
#include "core/cache/assembly.h"
#include "core/support/interrupt.h"

namespace quarvel::cache {

struct ArrowWriteOptions {
  arrow::Compression compression = arrow::Compression::Uncompressed;
  std::size_t threads = 0;  // 0 is automatic; the file's bytes are the same for any count
  bool checksums = true;
};

// Refuses a path that no save could write to, such as a pipe or a device, before any column is
// encoded for it.
void check_output_path(const std::string& path);

// Writes the file beside `path` and, once it is on stable storage, puts it in place. Every check
// comes before anything is created, and a failure leaves `path` as it was. Gives the errno of the
// sync of its folder where the file is in place but that sync failed, and 0 otherwise.
int write_arrow_file(const std::string& path, const ArrowSaveAssembly& assembly,
                     const ArrowWriteOptions& options, const support::InterruptPoll& poll);

}  // namespace quarvel::cache
