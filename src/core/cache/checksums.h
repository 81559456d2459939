// The checksums of an array: XXH64 of each of its canonical buffers, so that some rows of a column
// and the same rows read back from a file have the same.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/arrow/array.h"
#include "core/cache/documents.h"

namespace quarvel::cache {

inline constexpr std::size_t CHECKSUM_TEXT_LENGTH = 16;

std::string checksum_text(std::uint64_t digest);

// The validity bitmap counts only when there are nulls.
inline std::size_t checksum_count(const arrow::DataType& type, bool has_nulls) {
  return arrow::data_buffer_count(type) + (has_nulls ? 1 : 0);
}

ChecksumList checksums_of(std::span<const arrow::Buffer> canonical_buffers);

inline ChecksumList checksums_of(const arrow::Array& array) {
  return checksums_of(arrow::canonical_buffers(array));
}

void verify_array_checksums(const arrow::Array& array, const ChecksumList& stored,
                            std::string_view column, std::uint64_t batch);

// Whether the list could be that of an array with `count` checksums.
bool is_checksum_list(const ChecksumList& stored, std::size_t count);

// Null when the manifest has none for the column at that position.
const ChecksumList* dictionary_checksums(const ChecksumsDocument& manifest, std::size_t column);

}  // namespace quarvel::cache
