/*
 * Resolves a character vector once into a plan, then answers for single rows from it. A row's
 * string comes from the first of these that has it: the scalar, the ordinary vector, the column's
 * cache, the memo, and last a new string made from the dictionary entry. A new string goes into
 * the memo, if there is one, and not into the cache, so reading leaves the column unchanged.
 */
#include "native/columns/string_plan.h"

#include "core/support/utf8.h"
#include "native/columns/dictionary.h"
#include "native/columns/string_cache.h"
#include "native/support/objects.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

// With fewer, remembering a string costs more than making it again.
constexpr R_xlen_t MIN_ROWS_PER_MEMO_ENTRY = 4;

std::uint32_t code_at(const ReferenceStringPlan& plan, R_xlen_t row) {
  // The cast also catches a negative row, which becomes a huge unsigned number.
  if (static_cast<std::size_t>(row) >= plan.storage->rows()) {
    Rf_error("invalid reference string plan");
  }
  return plan.storage->codes[row];
}

SEXP slot_of(SEXP list, std::uint32_t code) {
  return list == R_NilValue ? R_NilValue : VECTOR_ELT(list, code);
}

}  // namespace

Utf8Readiness char_utf8_ready(SEXP string) {
  // This test comes first because ASCII text with a NUL would otherwise count as Ready.
  if (support::contains_nul(r_support::text_of(string))) return Utf8Readiness::HoldsNul;
  const bool ready =
      string == NA_STRING || Rf_charIsASCII(string) || Rf_getCharCE(string) == CE_UTF8;
  return ready ? Utf8Readiness::Ready : Utf8Readiness::NeedsTranslation;
}

SEXP dictstring_plan_memo(SEXP x, R_xlen_t rows) {
  SEXP column = dictstring_resolve(x);
  if (column == R_NilValue) return R_NilValue;
  const auto entries = static_cast<R_xlen_t>(dictstring_storage(column).entries->size());
  // The division rounds down: 100 rows allow up to 25 entries, and 3 rows allow none.
  if (entries == 0 || entries > rows / MIN_ROWS_PER_MEMO_ENTRY) return R_NilValue;
  return Rf_allocVector(VECSXP, entries);
}

ReferenceStringPlan string_plan_init(SEXP x, SEXP memo) {
  ReferenceStringPlan plan{.source = x, .dictionary = dictstring_resolve(x), .memo = memo};
  if (plan.dictionary != R_NilValue) {
    // The plan borrows this pointer and does not own the storage, so something else must keep the
    // storage alive while rows are read.
    plan.storage = &dictstring_storage(plan.dictionary);
    plan.cache = dictstring_pointer_cache(R_altrep_data1(plan.dictionary));
  }
  return plan;
}

ReferenceStringPlan string_plan_init(SEXP x, SEXP memo, r_support::Protect& protect) {
  protect(dictstring_retain_storage(x));
  return string_plan_init(x, memo);
}

SEXP string_plan_elt(const ReferenceStringPlan& plan, R_xlen_t row) {
  if (plan.scalar != R_NilValue) return plan.scalar;
  if (plan.storage == nullptr) return STRING_ELT(plan.source, row);
  const std::uint32_t code = code_at(plan, row);
  if (SEXP cached = cached_string(plan.cache, code); cached != R_NilValue) return cached;
  if (SEXP remembered = slot_of(plan.memo, code); remembered != R_NilValue) return remembered;
  SEXP string = dictstring_entry_string(*plan.storage, code);
  // The memo also keeps the string alive for later rows; without one, the caller holds the sole
  // reference. The memo needs a slot for every code, as dictstring_plan_memo allocates it.
  if (plan.memo != R_NilValue) SET_VECTOR_ELT(plan.memo, code, string);
  return string;
}

bool string_plan_is_missing(const ReferenceStringPlan& plan, R_xlen_t row) {
  // Without a dictionary the string is read as it is. With one, the entry's text decides, and an
  // empty entry counts as missing.
  if (plan.scalar != R_NilValue || plan.storage == nullptr) {
    return string_missing_or_empty(string_plan_elt(plan, row));
  }
  return (*plan.storage->entries)[code_at(plan, row)].empty();
}

SEXP dictstring_expand(SEXP x, SEXP memo) {
  r_support::Protect protect;
  SEXP retained = protect(dictstring_retain_storage(x));
  const ReferenceStringPlan plan = string_plan_init(x, memo);
  SEXP strings = protect(Rf_allocVector(STRSXP, XLENGTH(x)));
  r_support::for_each_polled(XLENGTH(strings), [&](R_xlen_t row) {
    SET_STRING_ELT(strings, row, string_plan_elt(plan, row));
  });
  // Every row has its string by now, so the retained storage can be finalised at once and need not
  // wait for the collector. The plan must not be read after this.
  if (retained != R_NilValue) dictstring_storage_finalizer(retained);
  return protect.release(strings);
}

}  // namespace quarvel::r_columns
