// From an R string to the engine's UTF-8: the one rule for every text that reaches a file, a path,
// a comparison or a measure.
//
// R's own translation writes each byte that is not valid in the string's encoding as the text
// `<ff>` (on R 4.2, and on R 4.6 outside a UTF-8 locale), so a string is judged on its own bytes
// first and only a valid one is ever translated.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "rapi/r.h"

namespace quarvel::r_support {

// Whether a string that is not NA holds valid text in its own encoding: UTF-8 where it is marked so
// or is native in a UTF-8 locale, Latin-1 where it is marked so or is native in a Latin-1 locale,
// and otherwise the locale's own encoding, in which the C locale has no byte above 127. A string
// marked as bytes has no encoding, and holds none.
bool is_valid_text(SEXP string);

// For a string that is not NA and is judged in the locale's own encoding, which is neither UTF-8
// nor Latin-1, the name of that encoding, as a refusal gives it: "ASCII" in the C locale. Nothing
// for any other string. The name lasts until the locale changes.
std::optional<std::string_view> judged_native_encoding(SEXP string);

// The string as UTF-8, for a string that is not NA. A valid one is translated where it is in
// another encoding. An invalid one keeps its own bytes, so that the check for UTF-8 on its road
// refuses it in the words of that road; where those bytes would pass for UTF-8 (a native string of
// a locale that is neither UTF-8 nor Latin-1), it gains a byte that UTF-8 never holds, to the same
// end. R raises for a string marked as bytes. The view lasts until the caller's vmaxset().
std::string_view utf8_view(SEXP string);

// A valid string in UTF-8: itself where it is ASCII or marked UTF-8, else utf8_view() in a string
// marked UTF-8. An invalid one, and one marked as bytes, which has no encoding to translate from,
// is given as it is, so that its road can tell why it refuses it or take its bytes as they are.
// Neither it nor the result is protected.
SEXP translated_to_utf8(SEXP string);

// The length of utf8_view(), without keeping it.
std::size_t utf8_length(SEXP string);

// A path as R's own file functions give it to the system: a native string as its bytes, in any
// locale, so that the file named is the one that file.exists() sees, and any other as utf8_view(),
// or nothing where it is not valid in its own encoding or is marked as bytes, which name no file
// in any encoding. The view lasts until the caller's vmaxset().
std::optional<std::string_view> path_view(SEXP string);

}  // namespace quarvel::r_support
