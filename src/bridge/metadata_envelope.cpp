/*
 * Parses the flat character vector of notes and characteristics into annotations that own their
 * texts, and throws an EngineError where the counts or items do not hold up. Both blocks are
 * located before an item is read: the note count tells where the characteristic count stands, and
 * the two together must account for every field. The two public entries share this path and differ
 * only in the rule functions that judge each item.
 */
#include "bridge/metadata_envelope.h"

#include <fmt/core.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/r_regions.h"
#include "core/stata/names.h"
#include "core/support/checked.h"
#include "core/support/error.h"

namespace quarvel::bridge {
namespace {

// The hex escape ends at `q`, which is not a hex digit, so the marker starts with the byte 0x1E. A
// letter from a to f in that place would be read as part of the escape.
constexpr std::string_view MARKER = "\x1Equarvel:dta-metadata:1";
constexpr std::string_view FIELD = "internal Stata metadata field";

// Each gives the rule that an item breaks, or nothing.
struct AnnotationRules {
  std::optional<std::string> (*note_fault)(std::uint32_t number, std::string_view text);
  std::optional<std::string> (*characteristic_fault)(std::string_view name, std::string_view value);
};

// The fields that follow a count, two for each item.
struct Pairs {
  // Indexes into the whole envelope, with `end` one past the last field. Two notes give begin 2
  // and end 6, and no items give begin equal to end.
  std::uint64_t begin;
  std::uint64_t end;
};

// Accepts a number only if it takes up the whole text. One leading plus is dropped, since
// from_chars() does not take it, so "+12" gives 12. An empty text, "-1", "++1", "12a" and a value
// too large for Number all give nothing.
template <class Number>
std::optional<Number> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  Number number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Borrows the fields and the owner's name, so both must outlive it. The annotations it returns
// hold copies.
class Envelope {
 public:
  Envelope(std::span<const SEXP> fields, std::string_view owner)
      : fields_(fields), owner_(owner), size_(fields.size()) {}

  stata::Annotations parse(AnnotationRules rules) const {
    // Two fields are the least that lets the marker and the note count be read.
    if (size_ < 2) throw support::EngineError("truncated internal Stata metadata envelope");
    if (field(0) != MARKER) throw support::EngineError("invalid internal Stata metadata marker");
    // With one note and one characteristic there are 7 fields: marker 0, note count 1, the note in
    // 2 and 3, characteristic count 4, the characteristic in 5 and 6. The notes then span 2 to 4,
    // and their end is where the next count is read.
    const Pairs notes = locate_notes();
    const Pairs characteristics = locate_characteristics(notes.end);

    stata::Annotations annotations;
    for (std::uint64_t at = notes.begin; at < notes.end; at += 2) {
      annotations.notes.push_back(note(at, rules));
    }
    for (std::uint64_t at = characteristics.begin; at < characteristics.end; at += 2) {
      annotations.characteristics.push_back(
          characteristic(at, (at - characteristics.begin) / 2 + 1, rules));
    }
    return annotations;
  }

 private:
  // Does not check `at` against the size, so the callers must have established that the field
  // exists. The checks in parse() and the two locate functions do that.
  std::string_view field(std::uint64_t at, std::string_view what = FIELD) const {
    SEXP string = fields_[at];
    if (string == NA_STRING) throw support::EngineError(fmt::format("{} is null", FIELD));
    return ruled_text(string, what);
  }

  std::uint64_t count(std::uint64_t at, std::string_view what) const {
    if (const auto number = parse_unsigned<std::uint64_t>(field(at))) return *number;
    throw support::EngineError(fmt::format("invalid internal {} count", what));
  }

  Pairs locate_notes() const {
    const std::uint64_t notes = count(1, "note");
    // Must come before the arithmetic below, which cannot overflow once the count is bounded.
    if (notes > stata::MAX_NOTE_NUMBER)
      throw support::EngineError("internal Stata note count exceeds 9,999");
    const Pairs pairs{2, 2 + 2 * notes};
    // Equality is refused too, because the characteristic count must stand at `end`. One note in
    // an envelope of 4 fields ends at 4, which leaves no field for that count.
    if (pairs.end >= size_) throw support::EngineError("truncated internal Stata note metadata");
    return pairs;
  }

  Pairs locate_characteristics(std::uint64_t count_at) const {
    // This count has no upper limit of its own, so the arithmetic is checked. Unchecked, a count
    // of 2^63 would double to 0 in 64 bits and could pass for an empty block.
    const auto fields = support::checked_mul(count(count_at, "characteristic"), 2);
    const auto end = fields ? support::checked_add(count_at + 1, *fields) : std::nullopt;
    if (!end) throw support::EngineError("internal Stata characteristic count is too large");
    // Surplus fields are refused as well as missing ones. After this, every index that parse()
    // goes through lies within the envelope.
    if (*end != size_)
      throw support::EngineError("internal Stata metadata counts do not match its fields");
    return {count_at + 1, *end};
  }

  stata::DtaNote note(std::uint64_t at, AnnotationRules rules) const {
    // Read before the text, whose refusal names the note by this number. A number that does not
    // fit 32 bits is refused here, and what else a number must satisfy is left to note_fault().
    const auto number = parse_unsigned<std::uint32_t>(field(at));
    if (!number) throw support::EngineError("invalid internal note number");
    const std::string_view text = field(at + 1, fmt::format("note {} of {}", *number, owner_));
    if (const auto fault = rules.note_fault(*number, text)) {
      throw support::EngineError(fmt::format("note {} of {} {}", *number, owner_, *fault));
    }
    return {*number, std::string(text)};
  }

  // The characteristic's position counts from 1.
  stata::DtaCharacteristic characteristic(std::uint64_t at, std::uint64_t position,
                                          AnnotationRules rules) const {
    // The name has to pass the text rule first, because the messages about the value quote it.
    const std::string_view name =
        field(at, fmt::format("the name of characteristic {} of {}", position, owner_));
    const std::string_view value =
        field(at + 1, fmt::format("characteristic `{}` of {}", name, owner_));
    if (const auto fault = rules.characteristic_fault(name, value)) {
      throw support::EngineError(fmt::format("characteristic `{}` of {} {}", name, owner_, *fault));
    }
    return {std::string(name), std::string(value)};
  }

  std::span<const SEXP> fields_;
  std::string_view owner_;
  std::uint64_t size_;
};

stata::Annotations parse_envelope(SEXP envelope, std::string_view owner, AnnotationRules rules) {
  // R's NULL stands for no annotations and must be caught before a reader is put on it.
  if (envelope == R_NilValue) return {};
  PreservedVectors tracked;
  CharacterReader reader(tracked, envelope);
  // `reader` and `tracked` stay in scope until parse() has copied the texts, since the Envelope
  // only views the strings.
  return Envelope(reader.read_all("could not read internal Stata metadata from R"), owner)
      .parse(rules);
}

}  // namespace

stata::Annotations parse_stata_metadata_for_dta(SEXP envelope, std::string_view owner) {
  return parse_envelope(envelope, owner, {stata::dta_note_fault, stata::dta_characteristic_fault});
}

stata::Annotations parse_stata_metadata_for_arrow(SEXP envelope, std::string_view owner) {
  return parse_envelope(envelope, owner,
                        {stata::decoded_note_fault, stata::decoded_characteristic_fault});
}

}  // namespace quarvel::bridge
