/*
 * Turns frames into the bytes of Arrow cache files and reads such bytes back, so that a test can
 * save, change and read a file as a string. Saving and reading go through a TempFile, as the cache
 * works on paths. A footer edit decodes the footer at the end of the bytes, changes it and splices
 * it back, leaving the blocks before it untouched.
 */
#pragma once

#include <gmock/gmock.h>

#include "core/arrow/arrays.h"
#include "core/arrow/footer.h"
#include "core/cache/error.h"
#include "core/cache/reader.h"
#include "core/cache/signature.h"
#include "core/cache/writer.h"
#include "core/fixtures.h"

namespace quarvel::testing {

inline cache::ArrowSaveColumn column(std::string name, arrow::Array array,
                                     std::optional<cache::ArrowFieldProfile> document = {}) {
  return {std::move(name), cache::ArrowWriteSource::from_array(std::move(array)),
          std::move(document)};
}

// The bytes of the file.
inline std::string saved(const cache::ArrowSaveAssembly& frame,
                         const cache::ArrowWriteOptions& options = {}) {
  const TempFile file;
  cache::write_arrow_file(file.path(), frame, options, support::never_interrupted);
  return file_contents(file.path());
}

inline cache::ArrowReadResult read_bytes(std::string_view bytes,
                                         const cache::ArrowReadOptions& options = {}) {
  // The temporary TempFile lives until the end of the full expression, so the file stays on disk
  // until the read has returned.
  return cache::read_arrow_file(cache::ArrowSnapshot::open(TempFile(bytes).path()), options,
                                support::never_interrupted);
}

inline std::string read_error(std::string_view bytes, const cache::ArrowReadOptions& options = {}) {
  return error_of([&] { read_bytes(bytes, options); });
}

inline std::string invalid(std::string_view detail) {
  return std::string(cache::ArrowCacheError::invalid_file(detail).message());
}

inline arrow::Footer footer_of(std::string_view bytes) {
  return arrow::read_arrow_footer(support::File::open(TempFile(bytes).path()));
}

// A file ends with the footer's length in four bytes and the six of the magic `ARROW1`: 4 + 6 =
// 10.
inline constexpr std::size_t TRAILER_SIZE = 10;

inline std::uint32_t footer_length(std::string_view bytes) {
  return support::load<std::uint32_t>(&bytes[bytes.size() - TRAILER_SIZE]);
}

// Whether a footer that a test edits has its schema checksum taken again, as the writer of such a
// footer would, or Kept, as damage would leave it.
enum class SchemaStamp : std::uint8_t { Renewed, Kept };

// The same file with the footer that edit() makes of its own.
template <class Edit>
std::string with_footer(const std::string& bytes, Edit edit,
                        SchemaStamp stamp = SchemaStamp::Renewed) {
  arrow::Footer footer = footer_of(bytes);
  edit(footer);
  // A checksum that the edit removed stays removed: it is replaced where present, not added.
  const auto stamped = footer.metadata.find(cache::SCHEMA_CHECKSUM_KEY);
  if (stamp == SchemaStamp::Renewed && stamped != footer.metadata.end()) {
    stamped->second = cache::schema_checksum(footer.schema);
  }
  const std::string encoded = arrow::encode_footer(footer);
  std::string trailer = bytes.substr(bytes.size() - TRAILER_SIZE);
  // The magic stays, but the length before it must match the new encoding, or a reader would look
  // for the footer in the wrong place.
  support::store(trailer.data(), static_cast<std::uint32_t>(encoded.size()));
  return bytes.substr(0, bytes.size() - TRAILER_SIZE - footer_length(bytes)) + encoded + trailer;
}

}  // namespace quarvel::testing
