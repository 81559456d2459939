#include "bridge/r_services.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/r_regions.h"
#include "core/columns/string_dictionary.h"
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "native/support/texts.h"

namespace quarvel::bridge {
namespace {

// R starts with room for about this much, so that a smaller read widens its heap once at most.
constexpr std::size_t ROOM_WORTH_MAKING = 64 << 20;

// What action() gives. R's jump out of it leaves as an RJump.
template <class Action>
SEXP from_r(const Action& action) {
  SEXP result = nullptr;
  r_support::call_r([&] { result = action(); });
  return result;
}

// Called from the first string that needs translating.
Utf8Region translated_region(std::span<const SEXP> strings, std::size_t from, SEXP keeper) {
  for (std::size_t i = from; i < strings.size(); ++i) {
    if (is_taken_as_stored(strings[i])) continue;
    if (const std::optional<InvalidText> fault = invalid_text(strings[i])) {
      return {strings, i, *fault};
    }
  }
  SEXP copy = SET_VECTOR_ELT(keeper, 0, Rf_allocVector(STRSXP, std::ssize(strings)));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    SEXP string = strings[i];
    const bool translate = i >= from && !is_taken_as_stored(string);
    SET_STRING_ELT(copy, static_cast<R_xlen_t>(i),
                   translate ? r_support::translated_to_utf8(string) : string);
  }
  return {{STRING_PTR_RO(copy), strings.size()}};
}

}  // namespace

void check_user_interrupt() { r_support::engine_poll(); }

void collect_garbage() {
  r_support::call_r([] { R_gc(); });
}

// One vector of the whole size has R collect once and widen its heap for all of it. The vector is
// dropped at once: its pages are never touched, and the next young collection frees it.
void make_room_for_vectors(std::size_t bytes) {
  if (bytes < ROOM_WORTH_MAKING || !std::in_range<R_xlen_t>(bytes)) return;
  R_xlen_t length = static_cast<R_xlen_t>(bytes);
  const auto allocate = [](void* data) {
    Rf_allocVector(RAWSXP, *static_cast<R_xlen_t*>(data));
    return R_NilValue;
  };
  // Where R refuses, the allocations that follow fail in R's own words.
  const auto ignore = [](SEXP, void*) { return R_NilValue; };
  r_support::call_r([&] { R_tryCatchError(allocate, &length, ignore, nullptr); });
}

SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  return from_r([&] { return Rf_allocVector(type, length); });
}

SEXP mk_char_len(std::string_view text) {
  if (text.empty()) return R_BlankString;
  return from_r(
      [&] { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8); });
}

std::optional<InvalidText> invalid_text(SEXP string) {
  if (r_support::is_valid_text(string)) return std::nullopt;
  return InvalidText{r_support::judged_native_encoding(string).value_or(""),
                     Rf_getCharCE(string) == CE_BYTES};
}

Utf8Region translate_string_region(std::span<const SEXP> strings, std::size_t from, SEXP keeper) {
  Utf8Region region{strings};
  r_support::call_r([&] { region = translated_region(strings, from, keeper); });
  return region;
}

SEXP intern_symbol(const char* name) {
  return from_r([&] { return Rf_install(name); });
}

SEXP set_attribute(SEXP object, SEXP symbol, SEXP value) {
  return from_r([&] {
    Rf_setAttrib(object, symbol, value);
    return object;
  });
}

// R_PreserveObject() on each object would cost a search to release it, and would leave it counted
// as shared, so that the first write to a fresh column copied it.
SEXP new_keep_list() {
  return from_r([] {
    r_support::Protect protect;
    SEXP head = protect(Rf_cons(R_NilValue, R_NilValue));
    R_PreserveObject(head);
    return protect.release(head);
  });
}

SEXP keep_in(SEXP keep_list, SEXP object) {
  return from_r([&] {
    SETCDR(keep_list, Rf_cons(object, CDR(keep_list)));
    return object;
  });
}

void release_keep_list(SEXP keep_list) noexcept {
  for (SEXP node = keep_list; node != R_NilValue; node = CDR(node)) SETCAR(node, R_NilValue);
  R_ReleaseObject(keep_list);
}

SEXP new_owned_vector(SEXP ordinary) {
  return from_r([&] { return r_columns::owned_adopt(ordinary); });
}

SEXP new_compact_vector(const columns::CompactNumeric& view, SEXP payload) {
  return from_r([&] { return r_columns::wrap_engine_compact_numeric(view, payload); });
}

SEXP new_dictstring_vector(columns::DictStringStorage&& storage) {
  const auto shared = std::make_shared<const columns::DictStringStorage>(std::move(storage));
  return from_r([&] { return r_columns::wrap_dictstring_storage(shared); });
}

}  // namespace quarvel::bridge
