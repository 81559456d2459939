#include <langinfo.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "rapi/r.h"

std::string_view quarvel::rapi::native_codeset() { return nl_langinfo(CODESET); }

#if R_VERSION < R_Version(4, 6, 0)

namespace quarvel::rapi {
namespace {

// A string's attribute slot is R's string cache.
SEXP attributes_of(SEXP x) { return TYPEOF(x) == CHARSXP ? R_NilValue : ATTRIB(x); }

}  // namespace

#if R_VERSION < R_Version(4, 5, 0)

namespace {

// Bits of a string's LEVELS() that R keeps to itself.
constexpr int BYTES_BIT = 1 << 1;
constexpr int LATIN1_BIT = 1 << 2;
constexpr int UTF8_BIT = 1 << 3;
constexpr int ASCII_BIT = 1 << 6;

// The names that R itself looks for in the locale's codeset when it starts or changes locale.
bool native_codeset_is(std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, native_codeset()) != names.end();
}

bool is_native(SEXP string) { return (LEVELS(string) & (BYTES_BIT | LATIN1_BIT | UTF8_BIT)) == 0; }

}  // namespace

bool any_attribute(SEXP x) { return attributes_of(x) != R_NilValue; }

void clear_attributes(SEXP x) {
  if (!any_attribute(x)) return;
  SET_ATTRIB(x, R_NilValue);
  SET_OBJECT(x, 0);
  UNSET_S4_OBJECT(x);
}

bool char_is_ascii(SEXP string) { return (LEVELS(string) & ASCII_BIT) != 0; }

bool char_is_utf8(SEXP string) {
  if (char_is_ascii(string) || (LEVELS(string) & UTF8_BIT) != 0) return true;
  return is_native(string) && native_codeset_is({"UTF-8"});
}

bool char_is_latin1(SEXP string) {
  if (char_is_ascii(string) || (LEVELS(string) & LATIN1_BIT) != 0) return true;
  return is_native(string) && native_codeset_is({"ISO-8859-1", "ISO8859-1"});
}

#endif

namespace {

// The bit of a vector's LEVELS() that tells the collector how much of it to count.
constexpr int GROWABLE_BIT = 1 << 5;

bool holds_objects(SEXP x) { return TYPEOF(x) == STRSXP || Rf_isVectorList(x); }

// Through the setters, so that the dropped objects lose a reference.
void clear_slots(SEXP x, R_xlen_t begin, R_xlen_t end) {
  for (R_xlen_t i = begin; i < end; ++i) {
    if (TYPEOF(x) == STRSXP) {
      SET_STRING_ELT(x, i, R_BlankString);
    } else {
      SET_VECTOR_ELT(x, i, R_NilValue);
    }
  }
}

// Not through the setters, which would take a reference from whatever stale address is there, and
// refuse a slot past the length. R hands out a read-only pointer only, but the vector is ours.
void initialise_slots(SEXP x, R_xlen_t begin, R_xlen_t end) {
  auto* slots = const_cast<SEXP*>(static_cast<const SEXP*>(DATAPTR_RO(x)));
  std::fill(slots + begin, slots + end, TYPEOF(x) == STRSXP ? R_BlankString : R_NilValue);
}

}  // namespace

SEXP alloc_resizable(SEXPTYPE type, R_xlen_t capacity) {
  SEXP x = Rf_allocVector(type, capacity);
  SET_TRUELENGTH(x, capacity);
  SET_GROWABLE_BIT(x);  // without it the collector frees fewer bytes than it counted
  return x;
}

// A copied data.table keeps a true length without the room; unserialize() keeps the bit without it.
bool is_resizable(SEXP x) {
  return Rf_isVector(x) && !ALTREP(x) && (LEVELS(x) & GROWABLE_BIT) != 0 &&
         TRUELENGTH(x) >= XLENGTH(x);
}

R_xlen_t max_length(SEXP x) { return is_resizable(x) ? TRUELENGTH(x) : Rf_xlength(x); }

R_xlen_t allocated_length(SEXP x) { return std::max(XLENGTH(x), TRUELENGTH(x)); }

void resize(SEXP x, R_xlen_t length) {
  const R_xlen_t old_length = Rf_xlength(x);
  if (length == old_length) return;
  if (!is_resizable(x)) Rf_error("not a resizable vector");
  if (length < 0 || length > TRUELENGTH(x)) Rf_error("invalid length for a resizable vector");
  Rf_setAttrib(x, R_DimSymbol, R_NilValue);  // it would promise elements that are not there
  if (holds_objects(x)) {
    if (length < old_length) {
      clear_slots(x, length, old_length);
    } else {
      initialise_slots(x, old_length, length);
    }
  }
  SETLENGTH(x, length);
}

SEXP map_attributes(SEXP x, SEXP (*visit)(SEXP, SEXP, void*), void* data) {
  SEXP answer = nullptr;
  for (SEXP node = attributes_of(x); node != R_NilValue && answer == nullptr; node = CDR(node)) {
    PROTECT(node);  // the visitor may unlink it
    answer = visit(TAG(node), CAR(node), data);
    UNPROTECT(1);
  }
  return answer;
}

R_xlen_t attribute_count(SEXP x) { return Rf_xlength(attributes_of(x)); }

}  // namespace quarvel::rapi

#else

R_xlen_t quarvel::rapi::allocated_length(SEXP x) { return R_maxLength(x); }

#endif
