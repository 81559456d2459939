/*
 * Judges an R string by its own bytes and only then gives it as UTF-8. is_valid_text() goes by R's
 * encoding marks and opens the system's converter as a last resort; utf8_view() builds on it, and
 * the remaining conversions on both. A view may lie in R_alloc memory, so functions that keep no
 * view reset that memory themselves, and those that return one leave it to the caller.
 */
#include "native/support/texts.h"

#include <R_ext/Riconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/support/utf8.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::r_support {
namespace {

// No UTF-8 text holds it.
constexpr char NEVER_UTF8 = '\xff';

// What the system calls the encoding of the C locale, whose common name is plainer.
constexpr std::string_view SYSTEM_ASCII = "ANSI_X3.4-1968";
constexpr std::string_view ASCII = "ASCII";

// Asks the system's converter, which knows every locale's encoding, to take the bytes from the
// locale's encoding to UTF-8; what it writes is dropped.
bool converts_from_native(std::string_view bytes) {
  void* const converter = Riconv_open("UTF-8", "");
  if (converter == reinterpret_cast<void*>(-1)) return false;
  std::array<char, 256> room{};
  const char* in = bytes.data();
  std::size_t in_left = bytes.size();
  bool converts = true;
  while (in_left > 0 && converts) {
    char* out = room.data();
    std::size_t out_left = room.size();
    const bool stopped =
        Riconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1);
    // E2BIG only means that room is full: in and in_left have moved on, so the next turn continues
    // with an empty buffer. Another error, such as an invalid or cut-off sequence, ends the loop
    // with false.
    converts = !stopped || errno == E2BIG;
  }
  Riconv_close(converter);
  return converts;
}

// The bytes of an invalid string, made certain to fail a check for UTF-8.
std::string_view never_utf8(std::string_view bytes) {
  // The bytes C3 A9 pass as UTF-8, so they come back as C3 A9 FF in R_alloc memory; bytes that
  // fail already need no copy.
  if (!support::is_valid_utf8(bytes)) return bytes;
  char* const copy = R_alloc(bytes.size() + 1, 1);
  *std::ranges::copy(bytes, copy).out = NEVER_UTF8;
  return {copy, bytes.size() + 1};
}

}  // namespace

bool is_valid_text(SEXP string) {
  if (Rf_charIsASCII(string)) return true;
  if (Rf_getCharCE(string) == CE_BYTES) return false;
  if (Rf_charIsUTF8(string)) return support::is_valid_utf8(text_of(string));
  // Any byte is a Latin-1 character, so the mark alone settles it.
  return Rf_charIsLatin1(string) || converts_from_native(text_of(string));
}

std::optional<std::string_view> judged_native_encoding(SEXP string) {
  if (Rf_getCharCE(string) != CE_NATIVE || Rf_charIsASCII(string) || Rf_charIsUTF8(string) ||
      Rf_charIsLatin1(string)) {
    return std::nullopt;
  }
  const std::string_view codeset = rapi::native_codeset();
  return codeset == SYSTEM_ASCII ? ASCII : codeset;
}

std::string_view utf8_view(SEXP string) {
  if (Rf_charIsASCII(string)) return text_of(string);
  if (Rf_getCharCE(string) != CE_BYTES && !is_valid_text(string)) {
    return never_utf8(text_of(string));
  }
  return Rf_charIsUTF8(string) ? text_of(string)
                               : support::c_string_text(Rf_translateCharUTF8(string));
}

SEXP translated_to_utf8(SEXP string) {
  if (Rf_charIsASCII(string) || Rf_getCharCE(string) == CE_UTF8) return string;
  // Strings marked as bytes leave here too, so utf8_view() below does not raise for them.
  if (!is_valid_text(string)) return string;
  const void* const transient = vmaxget();
  Protect protect;
  const std::string_view text = utf8_view(protect(string));
  // text may point into string or into transient memory, so vmaxset() must wait until this call
  // has copied it.
  SEXP translated = Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
  vmaxset(transient);
  return protect.release(translated);
}

std::size_t utf8_length(SEXP string) {
  // utf8_view() would give these strings' own bytes, even where they are invalid UTF-8.
  if (Rf_charIsASCII(string) || Rf_charIsUTF8(string)) return text_of(string).size();
  const void* const transient = vmaxget();
  Protect protect;
  const std::size_t length = utf8_view(protect(string)).size();
  vmaxset(transient);
  return protect.release(length);
}

std::optional<std::string_view> path_view(SEXP string) {
  if (Rf_getCharCE(string) == CE_NATIVE) return text_of(string);
  if (!is_valid_text(string)) return std::nullopt;
  return utf8_view(string);
}

}  // namespace quarvel::r_support
