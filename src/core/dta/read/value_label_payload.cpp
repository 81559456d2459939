/*
 * Splits a value-label payload into its numbers and its text block, checks both, and turns them
 * into a table that owns its decoded text. The constructor runs the checks, so decoding can use
 * the offsets without testing them again. Until then the object only refers to the caller's bytes
 * and metadata, which must outlive it.
 */
#include "core/dta/read/value_label_payload.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "core/dta/read/error.h"
#include "core/dta/read/input.h"
#include "core/stata/coding.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

// Whether byte `cut` continues a well-formed character.
bool cuts_character(std::string_view text, std::size_t cut) {
  // A UTF-8 character has at most four bytes, so its first byte is at most three before any other.
  constexpr std::size_t MAX_CONTINUATION_BYTES = 3;
  std::size_t lead = cut;
  while (lead > 0 && cut - lead < MAX_CONTINUATION_BYTES &&
         support::is_continuation_byte(text[lead])) {
    --lead;
  }
  const support::Utf8Character character = support::first_character(text.substr(lead));
  // In "aé", whose bytes are 61 C3 A9, a cut at 2 steps back to 1, where a valid 2-byte character
  // reaches past the cut: true. A cut at 1 is already on a first byte: false. A stray continuation
  // byte belongs to no valid character and cuts nothing.
  return lead < cut && character.valid && lead + character.length > cut;
}

// The release matters because the same 32-bit value can be missing under one coding and an
// ordinary number under the other.
stata::CellMissingCode missing_code(std::int32_t value, stata::Release release) {
  return stata::has_legacy_missing(release) ? stata::LongCoding<true>::missing_code(value)
                                            : stata::LongCoding<false>::missing_code(value);
}

}  // namespace

// text_ is measured from numbers_, so numbers_ must stay declared before it. With 3 entries,
// numbers_ takes 24 bytes and text_ the rest.
ValueLabelPayload::ValueLabelPayload(std::string_view bytes, std::size_t entries,
                                     std::uint64_t file_offset, const DtaMetadata& metadata)
    : metadata_(metadata),
      file_offset_(file_offset),
      entries_(entries),
      numbers_(bytes.substr(0, entries * ENTRY_BYTES)),
      text_(bytes.substr(numbers_.size())) {
  check_offsets();
  // Has to run second: it converts offsets to unsigned, which needs them to be non-negative.
  check_terminators();
}

std::int32_t ValueLabelPayload::number(std::size_t index) const {
  // The index runs over both arrays: offsets below entries_, values from entries_ on.
  return load_as<std::int32_t>(metadata_.byte_order, &numbers_[index * sizeof(std::int32_t)]);
}

void ValueLabelPayload::check_offsets() const {
  const bool utf8 = metadata_.encoding == TextEncoding::Utf8;
  for (std::size_t entry = 0; entry < entries_; ++entry) {
    const std::int32_t offset = number(entry);
    // An offset equal to the block's size is outside, so an empty block admits no entry.
    const bool inside = offset >= 0 && std::cmp_less(offset, text_.size());
    if (inside && !(utf8 && cuts_character(text_, text_start(entry)))) continue;
    throw DtaReadError(
        "value-label entry {} at byte offset {} has invalid text offset {} for a {}-byte text "
        "block",
        entry, file_offset_ + entry * sizeof offset, offset, text_.size());
  }
}

void ValueLabelPayload::check_terminators() const {
  // One search serves all entries: a text that starts before this point has a NUL at or after its
  // start.
  const std::size_t ended = support::ended_prefix_length(text_);
  for (std::size_t entry = 0; entry < entries_; ++entry) {
    if (text_start(entry) < ended) continue;
    throw DtaReadError::unterminated("value-label text",
                                     file_offset_ + numbers_.size() + text_start(entry));
  }
}

// Entries may start anywhere within one another's texts. Taking them by offset decodes and searches
// each byte of the block once, however they overlap.
ValueLabelTable ValueLabelPayload::decode(std::string name) const {
  std::vector<std::size_t> order(entries_);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, {}, [this](std::size_t entry) { return text_start(entry); });

  auto texts = std::make_unique<std::string>();
  texts->reserve(text_.size());
  std::vector<std::size_t> decoded_starts(entries_);
  for (std::size_t rank = 0; rank < entries_; ++rank) {
    const std::size_t start = text_start(order[rank]);
    // Each piece ends where the next text starts. For "abc" and a NUL with offsets 0 and 1, the
    // pieces are "a" and "bc" with the NUL, decoded to starts 0 and 1. Equal offsets give an empty
    // piece and share a start.
    const std::size_t end = rank + 1 < entries_ ? text_start(order[rank + 1]) : text_.size();
    decoded_starts[order[rank]] = texts->size();
    append_decoded(*texts, metadata_.encoding, text_.substr(start, end - start));
  }

  std::vector<ValueLabelEntry> entries(entries_);
  // The views are taken only now, since appending could have moved the string's buffer. The loop
  // follows `order`, so the cutter gets rising starts, while each result goes back to its place in
  // the file's order.
  support::NulCutter cutter(*texts);
  for (const std::size_t entry : order) {
    const std::int32_t value = number(entries_ + entry);
    entries[entry] = {cutter.text_from(decoded_starts[entry]), value,
                      missing_code(value, metadata_.release)};
  }
  return {std::move(name), std::move(entries), std::move(texts)};
}

}  // namespace quarvel::dta
