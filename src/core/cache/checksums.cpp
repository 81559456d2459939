/*
 * Turns buffers into lists of hexadecimal XXH64 texts, so that verifying an array comes down to
 * comparing strings.
 */
#include "core/cache/checksums.h"

#include <fmt/core.h>
#include <xxhash.h>

#include <algorithm>

#include "core/cache/error.h"

namespace quarvel::cache {

std::string checksum_text(std::uint64_t digest) { return fmt::format("{:016x}", digest); }

ChecksumList checksums_of(std::span<const arrow::Buffer> canonical_buffers) {
  // The first buffer is the validity bitmap, empty when there are no nulls. The span must hold at
  // least that one.
  const bool has_nulls = !canonical_buffers.front().empty();
  ChecksumList texts;
  for (const arrow::Buffer& buffer : canonical_buffers.subspan(has_nulls ? 0 : 1)) {
    texts.push_back(checksum_text(XXH64(buffer.bytes().data(), buffer.size(), 0)));
  }
  return texts;
}

void verify_array_checksums(const arrow::Array& array, const ChecksumList& stored,
                            std::string_view column, std::uint64_t batch) {
  if (checksums_of(array) != stored) throw ArrowCacheError::checksum_mismatch(column, batch);
}

bool is_checksum_list(const ChecksumList& stored, std::size_t count) {
  return stored.size() == count && std::ranges::all_of(stored, [](const std::string& text) {
           return text.size() == CHECKSUM_TEXT_LENGTH &&
                  text.find_first_not_of("0123456789abcdef") == std::string::npos;
         });
}

// Keys are positions in decimal, so column 3 is found under "3". The pointer is to the manifest's
// own entry, so the manifest must outlive it.
const ChecksumList* dictionary_checksums(const ChecksumsDocument& manifest, std::size_t column) {
  const auto entry = manifest.dictionaries.find(std::to_string(column));
  return entry == manifest.dictionaries.end() ? nullptr : &entry->second;
}

}  // namespace quarvel::cache
