// Reading R vectors of any representation from the bridge, a run of rows at a time. A read fails
// with `fallback` when the vector gives less than was asked for; R's own failure leaves as the
// services of r_services.h say.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "bridge/r_objects.h"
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

// An ALTREP vector may make up its strings as they are asked for, so someone has to keep them.
class CharacterReader {
 public:
  CharacterReader(PreservedVectors& tracked, SEXP x) : tracked_(tracked), x_(x) {}

  // The strings live until this reader's next read, and those of its last as long as `tracked`.
  std::span<const SEXP> read_character_region(std::size_t first, std::size_t count,
                                              std::string_view fallback);

 private:
  PreservedVectors& tracked_;
  SEXP x_;
  SEXP keeper_ = nullptr;
};

}  // namespace quarvel::bridge
