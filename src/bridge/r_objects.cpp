/*
 * Builds the R vectors, strings and attributes that engine calls return, by way of the services in
 * r_services.h. New vectors go on the keep list of a PreservedVectors at once, so that a later
 * allocation cannot free them; a new string does not, and the loops here store it in a tracked
 * vector before they make the next. Lengths that R could not take and NUL bytes are refused
 * beforehand with an EngineError.
 */
#include "bridge/r_objects.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <utility>

#include "bridge/r_services.h"
#include "core/support/error.h"
#include "core/support/interrupt.h"
#include "core/support/utf8.h"

namespace quarvel::bridge {
namespace {

// Every entry of a table may point at one long text, which R would hash again for each of them.
class LabelTexts {
 public:
  // The caller keeps the result alive.
  SEXP r_char(std::string_view text) {
    // Texts of 255 bytes or fewer go straight to R, and longer ones are looked up by address and
    // length, without reading their bytes. A hundred entries that view the same 300 bytes make one
    // string, while equal texts at two addresses make two. The map does not protect its strings:
    // they live because the first use stored them.
    if (text.size() < LONG_TEXT_BYTES) return r_char_utf8(text);
    SEXP& made = long_texts_[{text.data(), text.size()}];
    if (made == nullptr) made = r_char_utf8(text);
    return made;
  }

 private:
  static constexpr std::size_t LONG_TEXT_BYTES = 256;

  std::map<std::pair<const char*, std::size_t>, SEXP> long_texts_;
};

}  // namespace

PreservedVectors::PreservedVectors() : keep_list_(new_keep_list()) {}

PreservedVectors::~PreservedVectors() { release_keep_list(keep_list_); }

SEXP PreservedVectors::track(SEXP made) { return keep_in(keep_list_, made); }

SEXP alloc_tracked_vector(PreservedVectors& tracked, SEXPTYPE type, std::size_t length) {
  // Checked before the cast, which could otherwise turn a huge length into a negative one.
  if (!std::in_range<R_xlen_t>(length)) throw support::EngineError("R vector is too long");
  return tracked.track(alloc_vector(type, static_cast<R_xlen_t>(length)));
}

void fail_nul(std::string_view what) {
  throw support::EngineError(
      fmt::format("{} holds a NUL byte, which an R string cannot hold", what));
}

SEXP r_char_utf8(std::string_view text) {
  // R takes a string's length as an int, so 2147483647 bytes is the most that passes.
  if (!std::in_range<int>(text.size())) throw support::EngineError("R string is too long");
  // R would refuse it with an error of its own.
  require_no_nul(text, "a text");
  return mk_char_len(text);
}

SEXP r_string_scalar(PreservedVectors& tracked, std::string_view text) {
  return r_texts(tracked, {text});
}

SEXP r_integer_scalar(PreservedVectors& tracked, int value) {
  SEXP scalar = alloc_tracked_vector(tracked, INTSXP, 1);
  INTEGER(scalar)[0] = value;
  return scalar;
}

SEXP r_double_scalar(PreservedVectors& tracked, double value) {
  SEXP scalar = alloc_tracked_vector(tracked, REALSXP, 1);
  REAL(scalar)[0] = value;
  return scalar;
}

SEXP r_character_vector(PreservedVectors& tracked, std::size_t count,
                        support::FunctionRef<std::string_view(std::size_t)> text_at) {
  // Tracked before the loop, as each string made in it may set off R's garbage collector.
  SEXP texts = alloc_tracked_vector(tracked, STRSXP, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (support::is_poll_point(i)) check_user_interrupt();
    SET_STRING_ELT(texts, static_cast<R_xlen_t>(i), r_char_utf8(text_at(i)));
  }
  return texts;
}

SEXP r_value_labels(PreservedVectors& tracked, std::size_t count,
                    support::FunctionRef<LabelledValue(std::size_t)> entry_at) {
  SEXP labels = alloc_tracked_vector(tracked, REALSXP, count);
  SEXP names = alloc_tracked_vector(tracked, STRSXP, count);
  // Stays valid while the loop allocates, because R's collector does not move vectors and `labels`
  // is tracked.
  double* values = REAL(labels);
  LabelTexts texts;
  for (std::size_t i = 0; i < count; ++i) {
    if (support::is_poll_point(i)) check_user_interrupt();
    const LabelledValue entry = entry_at(i);
    values[i] = entry.value;
    SET_STRING_ELT(names, static_cast<R_xlen_t>(i), texts.r_char(entry.text));
  }
  attach_attribute(labels, R_NamesSymbol, names);
  return labels;
}

// `words_` must be initialized first, and so declared first, because it gives the size of the raw
// vector. The extra byte is for the closing NUL.
DurabilityWarning::DurabilityWarning(PreservedVectors& tracked, std::string_view path)
    : words_(path), bytes_(alloc_tracked_vector(tracked, RAWSXP, words_.most_bytes() + 1)) {}

// Runs once the file is in place, where an exception would report a saved file as failed; noexcept
// rules that out. It uses up the words, hence the call on an rvalue.
SEXP DurabilityWarning::after_sync(int code) && noexcept {
  if (code == 0) return R_NilValue;
  const std::string words = std::move(words_).words(code);
  // The vector has room for the longest reason, so a shorter one leaves the bytes after the NUL
  // unfilled, and a reader must stop at the NUL.
  char* bytes = reinterpret_cast<char*>(RAW(bytes_));
  *std::ranges::copy(words, bytes).out = '\0';
  return bytes_;
}

void attach_attribute(SEXP object, SEXP symbol, SEXP value) {
  set_attribute(object, symbol, value);
}

void set_named_attribute(SEXP object, const char* name, SEXP value) {
  set_attribute(object, intern_symbol(name), value);
}

SEXP adopt_atomic_vector(PreservedVectors& tracked, SEXP ordinary) {
  return tracked.track(new_owned_vector(ordinary));
}

SEXP r_owned_numeric_vector(PreservedVectors& tracked, const columns::CompactRecord& column) {
  return tracked.track(new_compact_vector(column, R_NilValue));
}

SEXP r_dictstring_vector(PreservedVectors& tracked, columns::DictStringStorage storage) {
  // One look at the widest entry covers the whole dictionary, and it has to happen before
  // `storage` is moved from.
  if (!std::in_range<int>(storage.entries->max_width()))
    throw support::EngineError("R string is too long");
  return tracked.track(new_dictstring_vector(std::move(storage)));
}

}  // namespace quarvel::bridge
