#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/support/error.h"

namespace quarvel::cache {

// The one failure of everything that writes, reads or signs a cache file.
class ArrowCacheError : public support::EngineError {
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
  // What a MalformedProfile found wrong, without the words around it; empty for the other kinds.
  std::string_view detail() const noexcept { return detail_; }
  bool is_interruption() const noexcept override { return kind_ == Kind::Interrupted; }

 private:
  ArrowCacheError(Kind kind, std::string text, std::string detail = {})
      : support::EngineError(std::move(text)), kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

inline constexpr std::string_view PROFILE_VERSION = "0";

// For a save whose footer no reader would accept.
ArrowCacheError footer_limit_error();

// Runs checks of the documents that a read makes too, for a save or a data frame's signature, whose
// faults need other words: the advice that a read gives would not help there.
template <class Checks>
decltype(auto) checked_as_frame(Checks checks) {
  try {
    return checks();
  } catch (const ArrowCacheError& fault) {
    if (fault.kind() != ArrowCacheError::Kind::MalformedProfile) throw;
    throw ArrowCacheError("the data frame's quarvel Arrow profile metadata is invalid: " +
                          std::string(fault.detail()));
  }
}

}  // namespace quarvel::cache
