// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/arrow/footer.h"
#include "core/cache/profile.h"

namespace quarvel::cache {

// Proves from the footer and the message headers that the manifest covers every array of the file,
// in the batches that the writer cuts: a list for each field of each record batch, with a text for
// each of the array's buffers, and one for each dictionary column. Gives the file's rows. A
// manifest parsed for a projection holds the texts of the selected fields alone, so only theirs
// are looked into; every other fact is checked for every field. The manifest has as many batches
// as the file.
std::uint64_t check_checksum_coverage(const support::File& file, const arrow::Footer& footer,
                                      const ChecksumsDocument& manifest,
                                      const std::vector<std::size_t>* projection);

// The data signature of a file, from its footer and its message headers alone. They must show that
// the manifest covers every array, in the batches that the writer cuts. The profile is that of all
// the fields; its manifest, if it has one, is of as many batches as the file has.
std::string datasig_from_footer(const support::File& file, const arrow::Footer& footer,
                                const ArrowProfile& profile);

}  // namespace quarvel::cache
