/*
 * String widths, in bytes, are held against a declared Stata string storage. The declaration is
 * parsed from the column's attribute into a storage type, which ReplacementWidth keeps so that
 * each string costs only a measurement and a comparison. The routine for R takes a bare width
 * instead and answers with a flag.
 */
#include "native/mutation/string_fit.h"

#include <charconv>
#include <string_view>

#include "native/mutation/routines.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "native/support/texts.h"

namespace quarvel::mutation {
namespace {

constexpr const char* REPLACEMENT_MISFIT =
    "Replacement values do not fit their declared Stata string storage";

StringDeclaration parse_declaration(std::string_view text) {
  constexpr std::string_view PREFIX = "str";
  if (text == "strL") return stata::DtaStorageType::strl();
  if (!text.starts_with(PREFIX)) return std::nullopt;
  std::uint16_t width = 0;
  const char* const end = text.data() + text.size();
  const char* const stop = std::from_chars(text.data() + PREFIX.size(), end, width).ptr;
  // All the text after the prefix must be digits, so "str12x" and "str-5" fail on the first test.
  // For "str" and "str70000" the parse does reach the end but leaves width at 0, which the second
  // test rejects.
  if (stop != end || width < 1 || width > stata::MAX_STR_WIDTH) return std::nullopt;
  return stata::DtaStorageType::str(width);
}

bool string_fits(SEXP string, double width, bool allow_bytes) {
  const bool is_bytes = Rf_getCharCE(string) == CE_BYTES;
  if (string == NA_STRING || (is_bytes && !allow_bytes)) return false;
  // Bytes have no encoding to convert from, so their raw length counts. An NA width makes the
  // comparison false and so sets no limit.
  return !(static_cast<double>(is_bytes ? LENGTH(string) : r_support::utf8_length(string)) > width);
}

}  // namespace

SEXP string_storage_symbol() { return r_support::symbol<"stata.string.storage">(); }

StringDeclaration declared_string_width(SEXP storage, const char* malformed) {
  if (storage == R_NilValue) return std::nullopt;
  const StringDeclaration declared =
      r_support::is_one_string(storage)
          ? parse_declaration(r_support::text_of(STRING_ELT(storage, 0)))
          : std::nullopt;
  // No attribute has returned above, so an empty result here can only mean a malformed one.
  if (!declared) Rf_error("%s", malformed);
  return declared;
}

std::size_t stata_string_width(SEXP string, const char* what) {
  const std::size_t width = r_support::utf8_length(string);
  if (width > stata::MAX_STRL_BYTES) {
    Rf_error("A %s string exceeds Stata's 2,000,000,000-byte limit", what);
  }
  return width;
}

ReplacementWidth::ReplacementWidth(SEXP column)
    : declared_(declared_string_width(r_support::stored_attribute(column, string_storage_symbol()),
                                      REPLACEMENT_MISFIT)) {}

void ReplacementWidth::check(SEXP string) const {
  // The width is measured first, so Stata's overall limit applies even to a column without a
  // declaration.
  if (!declaration_holds(declared_, stata_string_width(string, REPLACEMENT))) {
    Rf_error("%s", REPLACEMENT_MISFIT);
  }
}

SEXP C_quarvel_string_fits(SEXP x, SEXP width, SEXP allow_bytes) {
  if (TYPEOF(x) != STRSXP) return R_NilValue;
  const double widest = Rf_asReal(width);
  const bool bytes_allowed = Rf_asLogical(allow_bytes) == TRUE;
  const R_xlen_t count = XLENGTH(x);
  for (R_xlen_t i = 0; i < count; ++i) {
    r_support::poll_at(i);
    // The first misfit settles the answer, and an empty vector fits.
    if (!string_fits(STRING_ELT(x, i), widest, bytes_allowed)) return r_support::r_flag(false);
  }
  return r_support::r_flag(true);
}

}  // namespace quarvel::mutation
