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

// Whether an element of a character vector goes to the engine as its own bytes: NA, ASCII, marked
// UTF-8, or marked as bytes, which have no encoding to be translated from. The text rule sees any
// other.
inline bool is_taken_as_stored(SEXP string) {
  if (string == NA_STRING || Rf_charIsASCII(string)) return true;
  const cetype_t encoding = Rf_getCharCE(string);
  return encoding == CE_UTF8 || encoding == CE_BYTES;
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
  // The same, with every string that is not taken as stored in UTF-8, as the text rule gives it;
  // the translations live as long as the strings. The first that is not valid in its own encoding
  // is named instead.
  Utf8Region read_utf8_region(std::size_t first, std::size_t count, std::string_view fallback);

 private:
  PreservedVectors& tracked_;
  SEXP x_;
  SEXP keeper_ = nullptr;
  SEXP translations_ = nullptr;
};

}  // namespace quarvel::bridge
