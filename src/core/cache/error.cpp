/*
 * Puts together the texts of ArrowCacheError. Where a fault can be got past by asking less of the
 * file, its message is kept in pieces around the advice, so that advised() can exchange the advice
 * and unadvised() can cut it off without parsing any text. The advice itself is a ReadRequests
 * value, which advice_to_drop() turns into arguments and outcomes by way of one table. Of the
 * pieces, only the first is owned: the joint, the words and the ending are kept as views, so they
 * have to come from string literals.
 */
#include "core/cache/error.h"

#include <fmt/core.h>

#include <span>
#include <vector>

namespace quarvel::cache {
namespace {

// The order here is the order in the sentence. With `profile` and `verify` set it reads "pass
// `profile = FALSE` and `verify = FALSE` to read the raw storage arrays without Stata semantics
// and unverified".
constexpr struct {
  bool ReadRequests::*is_made;
  std::string_view argument;
  std::string_view outcome;
} REQUESTS[] = {
    {&ReadRequests::profile, "`profile = FALSE`", "without Stata semantics"},
    {&ReadRequests::verify, "`verify = FALSE`", "unverified"},
    {&ReadRequests::datasig, "`datasig = FALSE`", "without its signature"},
};

// "a", "a and b", "a, b and c".
std::string listed(std::span<const std::string_view> items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += i + 1 == items.size() ? " and " : ", ";
    list += items[i];
  }
  return list;
}

// What a read that asked for no more than it needed to meet the fault would drop.
ReadRequests advice_for(ProfilePart part) {
  // Without a default case, a compiler can point out a new part that is not handled. The return
  // after the switch serves only a value outside the enumeration.
  switch (part) {
    case ProfilePart::Documents: return {.profile = true};
    case ProfilePart::Checksums:
    case ProfilePart::Coverage: return {.verify = true};
    case ProfilePart::Footer: return {.profile = true, .verify = true};
  }
  return {.profile = true};
}

}  // namespace

// Expects at least one request to be set: with none, both lists are empty and the sentence has
// nothing to name.
std::string advice_to_drop(ReadRequests requests) {
  std::vector<std::string_view> arguments;
  std::vector<std::string_view> outcomes;
  for (const auto& request : REQUESTS) {
    if (!(requests.*request.is_made)) continue;
    arguments.push_back(request.argument);
    outcomes.push_back(request.outcome);
  }
  return fmt::format("pass {} to read {} {}", listed(arguments),
                     requests.profile ? "the raw storage arrays" : "it", listed(outcomes));
}

ArrowCacheError ArrowCacheError::io(std::string_view path, std::string_view description) {
  return {Kind::Io, fmt::format("Arrow file I/O error on `{}`: {}", path, description)};
}

ArrowCacheError ArrowCacheError::not_arrow_file(std::string_view input) {
  return {Kind::NotArrowFile, fmt::format("{} is not an Arrow IPC file (missing ARROW1 magic "
                                          "bytes; the IPC stream variant is not supported)",
                                          input)};
}

ArrowCacheError ArrowCacheError::invalid_file(std::string_view detail) {
  return {Kind::InvalidFile, fmt::format("invalid Arrow IPC file: {}", detail)};
}

// Its kind is not MalformedProfile, so reading_part() and checked_as_frame() let it through with
// its wording intact.
ArrowCacheError ArrowCacheError::unsupported_profile_version(std::string_view version) {
  return {Kind::UnsupportedProfileVersion,
          Advised{fmt::format("this file uses quarvel Arrow profile version \"{}\", which this "
                              "version of quarvel does not understand; upgrade the quarvel "
                              "package",
                              version),
                  ", or ", advice_for(ProfilePart::Documents)}};
}

// The bare detail is kept beside the message because reading_part() and checked_as_frame() build a
// new fault from it; from the whole message, the words around it would be doubled.
ArrowCacheError ArrowCacheError::malformed_profile(std::string_view detail, ProfilePart part) {
  return {Kind::MalformedProfile,
          Advised{fmt::format("malformed quarvel Arrow profile metadata (profile version \"{}\"): "
                              "{}",
                              PROFILE_VERSION, detail),
                  "; ", advice_for(part)},
          std::string(detail), part};
}

ArrowCacheError ArrowCacheError::unsupported_type(std::string_view column, std::string_view type) {
  return {Kind::UnsupportedType,
          fmt::format("column `{}` has unsupported Arrow type {}", column, type)};
}

// The advice has words of its own, which advised() carries along: other requests then change what
// advice() gives, but not the text.
ArrowCacheError ArrowCacheError::checksum_mismatch(std::string_view column, std::uint64_t batch) {
  return {
      Kind::ChecksumMismatch,
      Advised{fmt::format("checksum mismatch in column `{}`, record batch {}: the file is corrupt",
                          column, batch),
              " (",
              {.verify = true},
              "pass `verify = FALSE` to read it anyway",
              ")"}};
}

ArrowCacheError ArrowCacheError::unverifiable(std::string_view reason, ProfilePart part) {
  return {Kind::Unverifiable,
          Advised{fmt::format("{}, so it cannot be verified", reason), "; ", advice_for(part)},
          {},
          part};
}

ArrowCacheError ArrowCacheError::unsignable(std::string_view reason) {
  return {Kind::Unsignable,
          Advised{fmt::format("{}, so its signature cannot be taken from its footer, only computed "
                              "from its data with `C_quarvel_datasig`",
                              reason),
                  "; ",
                  {.datasig = true}}};
}

// The base class is initialised first, so the message is built from a copy of `before` while that
// is still whole; only afterwards is it moved into the member.
ArrowCacheError::ArrowCacheError(Kind kind, Advised text, std::string detail, ProfilePart part)
    : support::EngineError(
          text.before + std::string(text.joint) +
          (text.words.empty() ? advice_to_drop(text.advice) : std::string(text.words)) +
          std::string(text.after)),
      kind_(kind),
      detail_(std::move(detail)),
      part_(part),
      before_advice_(std::move(text.before)),
      joint_(text.joint),
      advice_(text.advice),
      words_(text.words),
      after_advice_(text.after) {}

// An empty first piece marks a fault without advice, as the constructor that takes a plain text
// leaves it.
ArrowCacheError ArrowCacheError::advised(ReadRequests requests) const {
  if (before_advice_.empty()) return *this;
  return {kind_, Advised{before_advice_, joint_, requests, words_, after_advice_}, detail_, part_};
}

// The first piece becomes the whole message, so it has to read as a complete statement. The result
// counts as one without advice, and a later advised() returns it unchanged.
ArrowCacheError ArrowCacheError::unadvised() const {
  if (before_advice_.empty()) return *this;
  ArrowCacheError fault(kind_, before_advice_);
  fault.detail_ = detail_;
  fault.part_ = part_;
  return fault;
}

ArrowCacheError ArrowCacheError::not_regular_file() {
  return ArrowCacheError("`path` is not a regular file");
}

// The 64 MiB in both texts is MAX_METADATA_BYTES, 64 << 20 = 67,108,864 bytes, spelled out by
// hand: they have to change together.
ArrowCacheError ArrowCacheError::footer_limit(std::optional<std::string_view> column) {
  if (!column) {
    return {Kind::FooterLimit, "Arrow footer metadata exceeds the 64 MiB reader safety limit"};
  }
  return {Kind::FooterLimit,
          fmt::format("the metadata of column `{}` alone exceeds the 64 MiB reader safety limit of "
                      "an Arrow footer",
                      *column)};
}

}  // namespace quarvel::cache
