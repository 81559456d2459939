// Reading R vectors of any representation from the bridge, a run of rows at a time. A read fails
// with `fallback` when the vector gives less than was asked for; R's own failure leaves as the
// services of r_services.h say.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "bridge/r_calls.h"
#include "bridge/r_objects.h"
#include "bridge/r_services.h"

namespace quarvel::bridge {

// From a logical, integer or double vector. NAs keep their tags.
void read_numeric_region(SEXP x, std::size_t first, std::span<double> values,
                         std::string_view fallback);

// The bytes of an element of a character vector, untranslated. NA has a null data().
inline std::string_view stored_text(SEXP string) {
  if (string == NA_STRING) return {};
  return {CHAR(string), static_cast<std::size_t>(LENGTH(string))};
}

// Whether an element of a character vector goes to the engine as its own bytes: NA, or one in UTF-8
// (ASCII, marked so, or native to a UTF-8 locale), whose bytes the engine checks. The text rule
// sees any other, and refuses one marked as bytes, which has no encoding, whatever its bytes: a
// cell as a text that describes it. R knows which strings are ASCII, the most common kind, without
// their bytes being read again.
inline bool is_taken_as_stored(SEXP string) {
  if (string == NA_STRING || Rf_charIsASCII(string)) return true;
  switch (Rf_getCharCE(string)) {
    case CE_UTF8: return true;
    case CE_NATIVE: return Rf_charIsUTF8(string);
    default: return false;
  }
}

// An element of a character vector that the text rule has been through, not NA, as UTF-8. The rule
// leaves a text in another encoding only where it is not valid in that encoding, or is marked as
// bytes: such a text, like one that is not UTF-8, is refused in the words of
// invalid_text_message(), `what` naming it.
std::string_view ruled_text(SEXP string, std::string_view what);
// Whether ruled_text() gives the string without a refusal: a caller whose `what` costs a format can
// make it only for a refusal.
bool is_ruled_utf8(SEXP string);

// The strings lie anywhere in R's heap, so a loop over them overlaps their cache misses.
inline void prefetch_ahead(std::span<const SEXP> strings, std::size_t i) {
  constexpr std::size_t PREFETCH_DISTANCE = 16;
  if (i + PREFETCH_DISTANCE < strings.size()) __builtin_prefetch(strings[i + PREFETCH_DISTANCE]);
}

// An ALTREP vector may make up its strings as they are asked for, so someone has to keep them.
class CharacterReader {
 public:
  CharacterReader(PreservedVectors& tracked, SEXP x) : tracked_(tracked), x_(x) {}

  // The strings live until this reader's next read, and those of its last as long as `tracked`.
  std::span<const SEXP> read_character_region(std::size_t first, std::size_t count,
                                              std::string_view fallback);
  std::span<const SEXP> read_all(std::string_view fallback) {
    return read_character_region(0, vector_length(x_), fallback);
  }

  // Calls visit(i, text) for the text of each string of a region that this reader read, in turn,
  // as stored_text() gives it. From the first string that is not taken as stored on, the strings
  // are those that the text rule gives, which live as long as the region, and which it returns;
  // one that is not valid in its own encoding ends the visit before it, and is named instead.
  template <class Visit>
  Utf8Region visit_utf8(std::span<const SEXP> strings, Visit visit) {
    std::size_t i = 0;
    for (; i < strings.size(); ++i) {
      prefetch_ahead(strings, i);
      if (!is_taken_as_stored(strings[i])) break;
      visit(i, stored_text(strings[i]));
    }
    if (i == strings.size()) return {strings};
    const Utf8Region region = translated_from(strings, i);
    if (region.invalid_at != Utf8Region::ALL_VALID) return region;
    for (; i < strings.size(); ++i) {
      prefetch_ahead(region.strings, i);
      visit(i, stored_text(region.strings[i]));
    }
    return region;
  }

 private:
  Utf8Region translated_from(std::span<const SEXP> strings, std::size_t from);

  PreservedVectors& tracked_;
  SEXP x_;
  SEXP keeper_ = nullptr;
  SEXP translations_ = nullptr;
};

}  // namespace quarvel::bridge
