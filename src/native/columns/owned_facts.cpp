// Finding the facts that an owned column caches, and carrying them over to its subsets.
#include <algorithm>

#include "native/columns/diagnostics.h"
#include "native/columns/owned.h"
#include "native/columns/regions.h"
#include "native/columns/vectors.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "native/support/texts.h"

namespace quarvel::r_columns {
namespace {

void count_scanned_strings(R_xlen_t count) {
  owned_string_scans.add(StringScanCounter::Elements, static_cast<double>(count));
}

// Stops looking in a region at its first NA. The count includes that NA: found third, it adds 3.
bool scan_strings_for_no_na(SEXP backing) {
  owned_string_scans.add(StringScanCounter::Scans);
  return all_regions<SEXP>(backing, [](std::span<const SEXP> strings, R_xlen_t) {
    const auto na = std::ranges::find(strings, NA_STRING);
    count_scanned_strings(na - strings.begin() + (na != strings.end()));
    return na == strings.end();
  });
}

// For doubles NaN counts as missing as well as NA. Logicals take the int path, because R uses the
// same int value for NA in both types.
bool scan_for_no_na(SEXP backing) {
  if (TYPEOF(backing) == STRSXP) return scan_strings_for_no_na(backing);
  if (TYPEOF(backing) == REALSXP) return holds_no_nan(backing);
  return all_regions<int>(backing, [](std::span<const int> values, R_xlen_t) {
    return std::ranges::find(values, NA_INTEGER) == values.end();
  });
}

// LENGTH counts stored bytes, which is already the UTF-8 width for ASCII and UTF-8 strings;
// strings marked as bytes are taken as they are. Others are measured as UTF-8: an é in Latin-1 is
// stored in one byte but has width 2.
int string_width(SEXP string) {
  if (Rf_charIsASCII(string)) return LENGTH(string);
  const cetype_t encoding = Rf_getCharCE(string);
  if (encoding == CE_UTF8 || encoding == CE_BYTES) return LENGTH(string);
  const std::size_t width = r_support::utf8_length(string);
  return static_cast<int>(std::min<std::size_t>(width, R_LEN_T_MAX));
}

// Answers whether every index picked a row.
template <class T, class Store>
bool gather_elements(SEXP backing, SEXP rows, T na, Store store) {
  // Read once for the whole loop, so the caller must keep the backing protected while the indices
  // are read.
  const auto* const values = static_cast<const T*>(DATAPTR_RO(backing));
  bool all_picked = true;
  all_subset_rows(rows, XLENGTH(backing), [&](auto picks, R_xlen_t position) {
    for (const std::int64_t row : picks)
      store(position++, row == columns::NO_ROW ? na : values[row]);
    all_picked = all_picked && std::ranges::find(picks, columns::NO_ROW) == picks.end();
    // Goes on after an index without a row, because each remaining position still has to be
    // stored.
    return true;
  });
  return all_picked;
}

template <class T>
bool gather_numbers(SEXP backing, SEXP rows, T na, SEXP result) {
  auto* const out = static_cast<T*>(writable_data(result));
  return gather_elements(backing, rows, na, [out](R_xlen_t i, T value) { out[i] = value; });
}

// Integer and logical columns share the int branch. Strings are stored with SET_STRING_ELT and not
// through a pointer, since R's garbage collector has to learn of each reference.
bool gather_into(SEXP result, SEXP backing, SEXP rows) {
  if (TYPEOF(backing) == REALSXP) return gather_numbers(backing, rows, NA_REAL, result);
  if (TYPEOF(backing) != STRSXP) return gather_numbers(backing, rows, NA_INTEGER, result);
  return gather_elements(backing, rows, NA_STRING,
                         [result](R_xlen_t i, SEXP value) { SET_STRING_ELT(result, i, value); });
}

// A subset of a column without NA has none either, but a column with NA may lose it, so False
// becomes Unknown. An index without a row put an NA in, which makes the answer False. The width is
// an upper bound: picking the 3-byte string from widths 3 and 10 still reports 10, with
// width_exact left false.
OwnedColumnState subset_state(const OwnedColumnState& source, bool all_picked) {
  const Fact inherited = source.no_na == Fact::True ? Fact::True : Fact::Unknown;
  return {.no_na = all_picked ? inherited : Fact::False, .max_width = source.max_width};
}

}  // namespace

bool owned_no_na(SEXP x) {
  OwnedColumnState& state = owned_state(x);
  // Once a column is exposed its cached answer is ignored, and each call scans again.
  if (!state.exposed && state.no_na != Fact::Unknown) return state.no_na == Fact::True;
  r_support::Protect protect;
  // Holding the handle keeps both the backing and the state reference valid through the scan.
  protect(R_altrep_data1(x));
  const bool no_na = scan_for_no_na(owned_backing(x));
  if (!state.exposed) state.no_na = fact_of(no_na);
  return protect.release(no_na);
}

// Unlike the scan for NA alone, this one reads to the end, as the widest string may come last. An
// empty column, or one of NA alone, gets width 0.
void owned_string_scan(SEXP x) {
  owned_string_scans.add(StringScanCounter::Scans);
  r_support::Protect protect;
  protect(R_altrep_data1(x));
  OwnedColumnState& state = owned_state(x);
  bool no_na = true;
  int max_width = 0;
  for_each_region<SEXP>(owned_backing(x), [&](std::span<const SEXP> strings, R_xlen_t) {
    for (SEXP string : strings) {
      if (string == NA_STRING) {
        no_na = false;
      } else {
        max_width = std::max(max_width, string_width(string));
      }
    }
    count_scanned_strings(std::ssize(strings));
  });
  state.no_na = fact_of(no_na);
  state.max_width = max_width;
  state.width_exact = true;
  protect.release();
}

// An upper bound counts as known here, so a width inherited by a subset does not cause a scan.
void complete_string_facts(SEXP x) {
  const OwnedColumnState& state = owned_state(x);
  if (state.no_na == Fact::Unknown || state.max_width == UNKNOWN_WIDTH) owned_string_scan(x);
}

SEXP owned_gather_rows(SEXP x, SEXP rows, bool wrap) {
  if (!is_integer_or_double(rows)) return nullptr;
  r_support::Protect protect;
  // Indices that are an owned column are replaced by their ordinary backing, which also lets the
  // result keep its facts below.
  SEXP indices = protect(owned_backing_or_self(rows));
  SEXP result = protect(allocate_to_fill(TYPEOF(x), XLENGTH(indices)));
  // The backing is protected on its own because reading ALTREP indices may lead x to take another
  // one.
  const bool all_picked = gather_into(result, protect(owned_backing(x)), indices);
  if (!wrap) return protect.release(result);

  // The result has no attributes at this point; callers that want those of x add them afterwards.
  SEXP column = owned_adopt(result);
  // Reading ALTREP indices may have run R code that wrote to x.
  if (TYPEOF(x) != REALSXP && !owned_state(x).exposed && !ALTREP(indices)) {
    // Doubles skip this and keep the default state, with their facts unknown.
    owned_state(column) = subset_state(owned_state(x), all_picked);
  }
  return protect.release(column);
}

}  // namespace quarvel::r_columns
