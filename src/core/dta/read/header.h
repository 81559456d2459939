// The two styles of header. Each function starts on a file whose signature is known to be its own,
// checks that every section up to the data lies where it should, and reads all the metadata.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/dta/read/input.h"
#include "core/dta/read/metadata.h"

namespace quarvel::dta {

DtaMetadata read_legacy_metadata(FileCursor& in, stata::Release release, std::uint64_t file_length,
                                 std::optional<TextEncoding> encoding);
DtaMetadata read_tagged_metadata(FileCursor& in, std::uint64_t file_length,
                                 std::optional<TextEncoding> encoding);

}  // namespace quarvel::dta
