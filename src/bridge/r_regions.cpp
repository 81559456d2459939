/*
 * Turns the yes-or-no answers of R's services into an EngineError that carries the caller's
 * `fallback`, and refuses text that cannot go to the engine as UTF-8. A CharacterReader makes its
 * two keeping lists only when a read or a translation first needs them.
 */
#include "bridge/r_regions.h"

#include <string>

#include "bridge/r_services.h"
#include "core/support/error.h"
#include "core/support/utf8.h"

namespace quarvel::bridge {
namespace {

void require_done(bool done, std::string_view fallback) {
  if (!done) throw support::EngineError(std::string(fallback));
}

}  // namespace

bool is_ruled_utf8(SEXP string) {
  return is_taken_as_stored(string) && support::is_valid_utf8(stored_text(string));
}

std::string_view ruled_text(SEXP string, std::string_view what) {
  if (is_ruled_utf8(string)) return stored_text(string);
  // invalid_text() gives nothing for a string that is valid in its own encoding, as Latin-1 text
  // can be; the message is then made from an empty InvalidText.
  throw support::EngineError(
      invalid_text_message(what, invalid_text(string).value_or(InvalidText{})));
}

void read_numeric_region(SEXP x, std::size_t first, std::span<double> values,
                         std::string_view fallback) {
  require_done(read_numeric_region_for_engine(x, static_cast<R_xlen_t>(first), values), fallback);
}

std::span<const SEXP> CharacterReader::read_character_region(std::size_t first, std::size_t count,
                                                             std::string_view fallback) {
  // Later reads reuse this list, and each replaces its one element. For an ordinary vector the
  // keeper stays null.
  if (keeper_ == nullptr && ALTREP(x_)) keeper_ = alloc_tracked_vector(tracked_, VECSXP, 1);
  const SEXP* strings = nullptr;
  require_done(read_string_region_for_engine(x_, static_cast<R_xlen_t>(first),
                                             static_cast<R_xlen_t>(count), keeper_, strings),
               fallback);
  return {strings, count};
}

Utf8Region CharacterReader::translated_from(std::span<const SEXP> strings, std::size_t from) {
  if (translations_ == nullptr) translations_ = alloc_tracked_vector(tracked_, VECSXP, 1);
  return translate_string_region(strings, from, translations_);
}

}  // namespace quarvel::bridge
