#pragma once

#include <string>

#include "core/arrow/footer.h"
#include "core/cache/profile.h"

namespace quarvel::cache {

// The data signature of a file, from its footer and its message headers alone. They must show that
// the manifest covers every array, in the batches that the writer cuts. The profile is that of all
// the fields; its manifest, if it has one, is of as many batches as the file has.
std::string datasig_from_footer(const support::File& file, const arrow::Footer& footer,
                                const ArrowProfile& profile);

}  // namespace quarvel::cache
