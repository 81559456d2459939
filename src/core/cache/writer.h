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

// Writes the file in place and waits until it is on stable storage. Every check comes before the
// file is created; a later failure leaves a file without a footer, which no reader accepts.
void write_arrow_file(const std::string& path, const ArrowSaveAssembly& assembly,
                      const ArrowWriteOptions& options, const InterruptPoll& poll);

}  // namespace quarvel::cache
