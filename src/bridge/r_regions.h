// Reading R vectors of any representation from the bridge, a run of rows at a time. A read fails
// with `fallback` when the vector gives less than was asked for; R's own failure leaves as the
// services of r_services.h say.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "bridge/r_objects.h"
#include "bridge/r_services.h"
#include "rapi/r.h"

namespace quarvel::bridge {

// From a logical, integer or double vector. NAs keep their tags.
void read_numeric_region(SEXP x, std::size_t first, std::span<double> values,
                         std::string_view fallback);

// The bytes of an element of a character vector, untranslated. NA has a null data().
inline std::string_view stored_text(SEXP string) {
  if (string == NA_STRING) return {};
  return {CHAR(string), static_cast<std::size_t>(LENGTH(string))};
}

// Whether an element of a character vector goes to the engine as its own bytes: NA, one in UTF-8
// (ASCII, marked so, or native to a UTF-8 locale), whose bytes the engine checks, or one marked as
// bytes, which has no encoding to be translated from. The text rule sees any other. One call to R
// decides for most strings.
inline bool is_taken_as_stored(SEXP string) {
  return string == NA_STRING || Rf_charIsUTF8(string) || Rf_getCharCE(string) == CE_BYTES;
}

// An element of a character vector that the text rule has been through, not NA, as UTF-8. The rule
// leaves a text in another encoding only where it is not valid in that encoding: such a text, like
// one that is not UTF-8, is refused in the words of invalid_text_message(), `what` naming it.
std::string_view ruled_text(SEXP string, std::string_view what);

// An ALTREP vector may make up its strings as they are asked for, so someone has to keep them.
class CharacterReader {
 public:
  CharacterReader(PreservedVectors& tracked, SEXP x) : tracked_(tracked), x_(x) {}

  // The strings live until this reader's next read, and those of its last as long as `tracked`.
  std::span<const SEXP> read_character_region(std::size_t first, std::size_t count,
                                              std::string_view fallback);

  // Calls visit(i, strings) for each string of a region that this reader read, in turn. From the
  // first that is not taken as stored on, `strings` are those that the text rule gives, which live
  // as long as the region, and which it returns; the first that is not valid in its own encoding
  // ends the visit, and is named instead.
  template <class Visit>
  Utf8Region visit_utf8(std::span<const SEXP> strings, Visit visit) {
    Utf8Region region{strings};
    bool translated = false;
    for (std::size_t i = 0; i < region.strings.size(); ++i) {
      if (!translated && !is_taken_as_stored(region.strings[i])) {
        region = translated_from(region.strings, i);
        if (region.invalid_at != Utf8Region::ALL_VALID) return region;
        translated = true;
      }
      visit(i, region.strings);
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
