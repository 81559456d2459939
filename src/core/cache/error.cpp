#include "core/cache/error.h"

#include <fmt/core.h>

namespace quarvel::cache {
namespace {

constexpr std::string_view RAW_READ_ADVICE =
    "pass `profile = FALSE` to read the raw storage arrays without Stata semantics";

}  // namespace

ArrowCacheError ArrowCacheError::io(std::string_view description) {
  return {Kind::Io, fmt::format("Arrow file I/O error: {}", description)};
}

ArrowCacheError ArrowCacheError::not_arrow_file(std::string_view input) {
  return {Kind::NotArrowFile, fmt::format("{} is not an Arrow IPC file (missing ARROW1 magic "
                                          "bytes; the IPC stream variant is not supported)",
                                          input)};
}

ArrowCacheError ArrowCacheError::invalid_file(std::string_view detail) {
  return {Kind::InvalidFile, fmt::format("invalid Arrow IPC file: {}", detail)};
}

ArrowCacheError ArrowCacheError::unsupported_profile_version(std::string_view version) {
  return {Kind::UnsupportedProfileVersion,
          fmt::format("this file uses quarvel Arrow profile version \"{}\", which this version of "
                      "quarvel does not understand; upgrade the quarvel package, or {}",
                      version, RAW_READ_ADVICE)};
}

ArrowCacheError ArrowCacheError::malformed_profile(std::string_view detail) {
  return {Kind::MalformedProfile,
          fmt::format("malformed quarvel Arrow profile metadata (profile version \"{}\"): {}; {}",
                      PROFILE_VERSION, detail, RAW_READ_ADVICE),
          std::string(detail)};
}

ArrowCacheError ArrowCacheError::unsupported_type(std::string_view column, std::string_view type) {
  return {Kind::UnsupportedType,
          fmt::format("column `{}` has unsupported Arrow type {}", column, type)};
}

ArrowCacheError ArrowCacheError::checksum_mismatch(std::string_view column, std::uint64_t batch) {
  return {Kind::ChecksumMismatch,
          fmt::format("checksum mismatch in column `{}`, record batch {}: the file is corrupt "
                      "(pass `verify = FALSE` to read it anyway)",
                      column, batch)};
}

ArrowCacheError ArrowCacheError::interrupted() { return {Kind::Interrupted, "interrupted"}; }

ArrowCacheError footer_limit_error() {
  return ArrowCacheError("Arrow footer metadata exceeds the 64 MiB reader safety limit");
}

}  // namespace quarvel::cache
