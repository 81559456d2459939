// Capturing, labelling and measuring string columns.
#include <algorithm>

#include "core/stata/storage.h"
#include "core/support/utf8.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/columns/routines.h"
#include "native/columns/string_plan.h"
#include "native/columns/vectors.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/poll.h"
#include "native/support/texts.h"

namespace quarvel::r_columns {
namespace {

bool is_owned_string(SEXP x) { return TYPEOF(x) == STRSXP && is_owned_column(x); }

bool is_plain_string(SEXP x) {
  return r_support::is_plain(x, STRSXP) && r_support::is_one_string(x);
}

// The facts count only while the column is not exposed and both are known. The width may still be
// inexact, so callers that need the exact one test width_exact too.
bool has_trusted_facts(const OwnedColumnState& state) {
  return !state.exposed && state.no_na != Fact::Unknown && state.max_width != UNKNOWN_WIDTH;
}

bool is_writable_text(std::string_view text) {
  return !support::contains_nul(text) && text.size() <= stata::MAX_STRL_BYTES;
}

// Raises unless the text can be written. The second NUL test only chooses between the two
// messages.
void require_writable(std::string_view text) {
  if (is_writable_text(text)) return;
  if (support::contains_nul(text)) Rf_error("character values cannot contain NUL bytes");
  Rf_error("a strL value exceeds Stata's 2,000,000,000-byte limit");
}

// The caller must protect `values`, because the allocations here can run the collector before it
// is stored. The NA count is a double because a long vector can hold more NAs than an R integer
// can express.
SEXP string_plan_result(std::size_t max_bytes, R_xlen_t na_count, SEXP values) {
  r_support::Protect protect;
  SEXP plan = protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(plan, 0, Rf_ScalarReal(static_cast<double>(max_bytes)));
  SET_VECTOR_ELT(plan, 1, Rf_ScalarReal(static_cast<double>(na_count)));
  SET_VECTOR_ELT(plan, 2, values);
  return protect.release(plan);
}

// A subset keeps entries that none of its rows uses, and those cannot fail it.
SEXP plan_dictionary(SEXP x, const columns::DictStringStorage& storage) {
  const columns::StringTable& entries = *storage.entries;
  // The entries are checked first, each once however many rows repeat it. Only if one fails are
  // the rows read, and then the first row that uses a bad entry raises. If no row does, the plan
  // goes ahead.
  bool all_writable = true;
  r_support::for_each_polled(static_cast<R_xlen_t>(entries.size()), [&](R_xlen_t code) {
    all_writable &= is_writable_text(entries[code]);
  });
  if (!all_writable) {
    r_support::for_each_polled(static_cast<R_xlen_t>(storage.rows()),
                               [&](R_xlen_t row) { require_writable(storage.text_at(row)); });
  }
  // The width is taken from the table of entries and not from the rows, so a subset may be given
  // more than its own rows need.
  return string_plan_result(entries.max_width(), 0, x);
}

// The writer gets x itself unless it is of a foreign class or a string needs translating.
SEXP plan_strings(SEXP x, r_support::Protect& protect) {
  SEXP source = protect(owned_backing_or_self(x));
  // While `strings` equals `source`, nothing has been copied. The loop and the final choice of
  // result both rely on that comparison.
  SEXP strings = ALTREP(source) ? protect(ordinary_strings(source)) : source;
  std::size_t max_bytes = 0;
  R_xlen_t na_count = 0;
  r_support::for_each_polled(XLENGTH(strings), [&](R_xlen_t i) {
    SEXP string = STRING_ELT(strings, i);
    if (string == NA_STRING) {
      ++na_count;
      return;
    }
    const Utf8Readiness readiness = char_utf8_ready(string);
    if (readiness == Utf8Readiness::NeedsTranslation) {
      // The first string that needs translating causes the copy, and later ones write into the
      // same copy. Writing into the source instead would change the caller's vector.
      if (strings == source) strings = protect(ordinary_strings(source));
      string = r_support::translated_to_utf8(string);
      SET_STRING_ELT(strings, i, string);
    }
    // The size is taken after translation, because that can lengthen a string: an é is one byte in
    // Latin-1 and two in UTF-8.
    const std::string_view text = r_support::text_of(string);
    if (readiness == Utf8Readiness::HoldsNul || text.size() > stata::MAX_STRL_BYTES) {
      require_writable(text);
    }
    max_bytes = std::max(max_bytes, text.size());
  });
  return string_plan_result(max_bytes, na_count, strings == source ? x : strings);
}

}  // namespace

SEXP C_quarvel_owned_string_fits(SEXP x, SEXP width) {
  if (!is_owned_string(x) || !is_capturable_column(x)) return R_NilValue;
  const double limit = Rf_asReal(width);
  const OwnedColumnState& cached = owned_state(x);
  // An inexact width serves as an upper bound. A bound of 20 already answers yes for a limit of
  // 30, but for a limit of 10 the column has to be scanned. A limit that is NA makes both
  // comparisons false, and the result is FALSE.
  if (!has_trusted_facts(cached) || (!cached.width_exact && cached.max_width > limit)) {
    owned_string_scan(x);
  }
  return r_support::r_flag(owned_state(x).no_na == Fact::True && owned_state(x).max_width <= limit);
}

SEXP C_quarvel_owned_string_width(SEXP x) {
  if (!is_owned_string(x) || !is_capturable_column(x)) return R_NilValue;
  // Unlike the fits test, this reports the width itself, so a mere bound is not enough and leads
  // to a scan.
  if (!has_trusted_facts(owned_state(x)) || !owned_state(x).width_exact) owned_string_scan(x);
  const OwnedColumnState& state = owned_state(x);
  // A column of only empty strings gives 1, not 0. A column not known to be free of NA gives NA.
  return Rf_ScalarInteger(state.no_na == Fact::True ? std::max(state.max_width, 1) : NA_INTEGER);
}

SEXP C_quarvel_owned_string_attribute(SEXP x, SEXP name, SEXP value) {
  if (!is_owned_string(x) || !is_plain_string(name)) return R_NilValue;
  SEXP tag = Rf_installTrChar(STRING_ELT(name, 0));
  // R would dispatch on the one and coerce the other.
  if (tag == R_NamesSymbol &&
      (Rf_isObject(x) || !(value == R_NilValue || r_support::is_plain(value, STRSXP)))) {
    return R_NilValue;
  }
  r_support::Protect protect;
  // The attribute is set on the share, and the routine returns that instead of x.
  SEXP column = protect(owned_share(x));
  Rf_setAttrib(column, tag, value);
  return protect.release(column);
}

SEXP C_quarvel_capture_string(SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("string construction requires character values");
  // A vector with a dictionary behind it is returned as it is, which avoids expanding it.
  return dictstring_resolve(x) != R_NilValue ? x : owned_share(x);
}

SEXP C_quarvel_construct_string(SEXP x, SEXP storage) {
  const bool accepted = TYPEOF(x) == STRSXP && !Rf_isS4(x) && (!ALTREP(x) || is_owned_column(x)) &&
                        Rf_getAttrib(x, R_NamesSymbol) == R_NilValue && is_plain_string(storage);
  // An input of the wrong kind gives R's NULL and no error, so the caller has to test for it.
  if (!accepted) return R_NilValue;
  r_support::Protect protect;
  SEXP column = protect(owned_share(x));
  // This must come before the new attributes are set, or it would remove the storage type and the
  // class as well.
  CLEAR_ATTRIB(column);
  Rf_setAttrib(column, r_support::symbol<"stata.string.storage">(), storage);
  Rf_setAttrib(column, R_ClassSymbol,
               protect(r_support::r_strings({"dta_string", "vctrs_vctr", "character"})));
  complete_string_facts(column);
  return protect.release(column);
}

SEXP C_quarvel_write_string_plan(SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("internal string planning requires a character vector");
  return r_support::with_protection([x](r_support::Protect& protect) {
    // Only the plan's storage is used, so it needs no memo. Passing `protect` keeps that storage
    // alive while the entries and rows are read.
    const ReferenceStringPlan plan = string_plan_init(x, R_NilValue, protect);
    return plan.storage != nullptr ? plan_dictionary(x, *plan.storage) : plan_strings(x, protect);
  });
}

SEXP C_quarvel_dictstring_subset(SEXP x, SEXP indices) {
  SEXP column = dictstring_resolve(x);
  if (column == R_NilValue) Rf_error("compact dictionary required");
  SEXP subset = dictstring_extract_subset(column, indices, R_NilValue);
  // A null pointer from the extraction becomes R's NULL, which a caller can tell from the error
  // for a vector without a dictionary.
  return subset == nullptr ? R_NilValue : subset;
}

}  // namespace quarvel::r_columns
