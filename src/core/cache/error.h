// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/support/error.h"

namespace quarvel::cache {

// What a read asks of a file's documents beyond its data. A fault in one of them is got past by
// asking less.
struct ReadRequests {
  bool profile = false;  // interpret the documents
  bool verify = false;   // check the buffers against the manifest
  bool datasig = false;  // derive the signature from the footer
};

// "pass `verify = FALSE` to read it unverified", and the like for any requests.
std::string advice_to_drop(ReadRequests requests);

// Which documents a MalformedProfile is about, since each serves other requests: the manifest, or
// how far it covers the file, which a read that verifies needs as much as a signature from the
// footer does. A footer that cannot be verified is about the manifest, or, where its documents are
// at fault too, about the Footer as a whole.
enum class ProfilePart : std::uint8_t { Documents, Checksums, Coverage, Footer };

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
    Message,
    // A read that verifies, of a file whose checksums it cannot check.
    Unverifiable,
    // A signature from the footer, of a file that keeps no checksums.
    Unsignable,
    // A save whose footer no reader would accept.
    FooterLimit,
  };

  // A Message: the text as it stands.
  explicit ArrowCacheError(std::string text) : ArrowCacheError(Kind::Message, std::move(text)) {}

  // "Arrow file I/O error on `path`: " and what the system said.
  static ArrowCacheError io(std::string_view path, std::string_view description);
  static ArrowCacheError not_arrow_file(std::string_view input);
  static ArrowCacheError invalid_file(std::string_view detail);
  static ArrowCacheError unsupported_profile_version(std::string_view version);
  // Always about the one profile version that is understood.
  static ArrowCacheError malformed_profile(std::string_view detail,
                                           ProfilePart part = ProfilePart::Documents);
  static ArrowCacheError unsupported_type(std::string_view column, std::string_view type);
  static ArrowCacheError checksum_mismatch(std::string_view column, std::uint64_t batch);
  // `reason` says why, as in "the file was saved without checksums".
  static ArrowCacheError unverifiable(std::string_view reason,
                                      ProfilePart part = ProfilePart::Checksums);
  // `reason` says why, as in "the file was saved without checksums".
  static ArrowCacheError unsignable(std::string_view reason);
  // Of the path that a save or an open was given.
  static ArrowCacheError not_regular_file();
  // For a save whose footer no reader would accept; `column` names the one whose metadata alone
  // is too large, where one is.
  static ArrowCacheError footer_limit(std::optional<std::string_view> column = std::nullopt);

  Kind kind() const noexcept { return kind_; }
  // What a MalformedProfile found wrong, without the words around it; empty for the other kinds.
  std::string_view detail() const noexcept { return detail_; }
  ProfilePart part() const noexcept { return part_; }

  // The same fault advising to drop `requests`, where its kind gives advice.
  ArrowCacheError advised(ReadRequests requests) const;
  // What its advice is to drop: nothing where it gives none.
  ReadRequests advice() const noexcept { return advice_; }
  // The same fault without its advice, for a read that would fail even so.
  ArrowCacheError unadvised() const;

 private:
  // The message is before, joint, the advice and after. The advice is in the words of
  // advice_to_drop() unless it has words of its own.
  struct Advised {
    std::string before;
    std::string_view joint;
    ReadRequests advice;
    std::string_view words = {};
    std::string_view after = {};
  };

  ArrowCacheError(Kind kind, std::string text)
      : support::EngineError(std::move(text)), kind_(kind) {}
  ArrowCacheError(Kind kind, Advised text, std::string detail = {},
                  ProfilePart part = ProfilePart::Documents);

  Kind kind_;
  std::string detail_;
  ProfilePart part_ = ProfilePart::Documents;
  std::string before_advice_;
  std::string_view joint_;
  ReadRequests advice_;
  std::string_view words_;
  std::string_view after_advice_;
};

// Runs `read`, and files its MalformedProfile faults under `part`.
template <class Read>
decltype(auto) reading_part(ProfilePart part, Read read) {
  try {
    return read();
  } catch (const ArrowCacheError& fault) {
    if (fault.kind() != ArrowCacheError::Kind::MalformedProfile) throw;
    throw ArrowCacheError::malformed_profile(fault.detail(), part);
  }
}

inline constexpr std::string_view PROFILE_VERSION = "0";

// Runs `count`, which measures the metadata of `column` alone, and names the column where it is
// too large for any footer.
template <class Count>
decltype(auto) counted_for_column(std::string_view column, Count count) {
  try {
    return count();
  } catch (const ArrowCacheError& fault) {
    if (fault.kind() != ArrowCacheError::Kind::FooterLimit) throw;
    throw ArrowCacheError::footer_limit(column);
  }
}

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
