#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/support/error.h"

namespace quarvel::cache {

// The one failure of everything that writes, reads or signs a cache file.
class ArrowCacheError : public EngineError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    NotArrowFile,
    InvalidFile,
    UnsupportedProfileVersion,
    MalformedProfile,
    UnsupportedType,
    ChecksumMismatch,
    Interrupted,
    Message,
  };

  // A Message: the text as it stands.
  explicit ArrowCacheError(std::string text) : ArrowCacheError(Kind::Message, std::move(text)) {}

  static ArrowCacheError io(std::string_view description);
  static ArrowCacheError not_arrow_file(std::string_view input);
  static ArrowCacheError invalid_file(std::string_view detail);
  static ArrowCacheError unsupported_profile_version(std::string_view version);
  // Always about the one profile version that is understood.
  static ArrowCacheError malformed_profile(std::string_view detail);
  static ArrowCacheError unsupported_type(std::string_view column, std::string_view type);
  static ArrowCacheError checksum_mismatch(std::string_view column, std::uint64_t batch);
  static ArrowCacheError interrupted();

  Kind kind() const noexcept { return kind_; }
  bool is_interruption() const noexcept override { return kind_ == Kind::Interrupted; }

 private:
  ArrowCacheError(Kind kind, std::string text) : EngineError(std::move(text)), kind_(kind) {}

  Kind kind_;
};

inline constexpr std::string_view PROFILE_VERSION = "0";

// For a save whose footer no reader would accept.
ArrowCacheError footer_limit_error();

}  // namespace quarvel::cache
