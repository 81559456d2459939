// Owned columns: ordinary vectors behind an ALTREP wrapper, so that copies share one backing
// vector until one is written, and costly facts can be cached.
//
// data1 is the handle, which every sharer holds. data2 is R's NULL, or a mark on a view.
#pragma once

#include <cstdint>

#include "rapi/r.h"

namespace quarvel::r_columns {

enum class Fact : std::int8_t { Unknown, False, True };

constexpr Fact fact_of(bool holds) { return holds ? Fact::True : Fact::False; }

inline constexpr int UNKNOWN_WIDTH = -1;

// Common to all holders of a handle. Whoever fills a new column may set the facts.
struct OwnedColumnState {
  bool shared = false;   // the next write through any holder copies first
  bool exposed = false;  // a writable pointer was handed out, so no fact can be trusted
  Fact no_na = Fact::Unknown;
  int max_width = UNKNOWN_WIDTH;  // of the widest string, in UTF-8 bytes
  bool width_exact = false;       // otherwise max_width is an upper bound
  bool finite_double = false;     // every value is a number that a Stata double holds
};

void register_owned_classes();

bool is_owned_column(SEXP x);
bool is_owned_real(SEXP x);

// These take an owned column. A write may give it another backing and state.

SEXP owned_backing(SEXP x);
OwnedColumnState& owned_state(SEXP x);
// Neither shared, exposed nor a view, so that a write in place shows nowhere else.
bool owned_is_private(SEXP x);
// Gives x a backing of its own if need be, forgets its facts, and returns the backing's data.
void* owned_prepare_write(SEXP x, bool expose);
// A wrapper with x's handle and attributes that sees x's writes, and copies before its own.
SEXP make_owned_view(SEXP x);
// An ordinary copy with the attributes.
SEXP owned_plain_snapshot(SEXP x);
// Scans, unless the answer is cached.
bool owned_no_na(SEXP x);
// Makes the string facts exact.
void owned_string_scan(SEXP x);
// The same, only if one of them is unknown.
void complete_string_facts(SEXP x);
// The elements at 1-based `rows`, and NA where there is no such row. The result is an owned
// column if `wrap`, and a null pointer unless `rows` is integer or double.
SEXP owned_gather_rows(SEXP x, SEXP rows, bool wrap);

// The backing of an owned column; any other vector itself.
inline SEXP owned_backing_or_self(SEXP x) { return is_owned_column(x) ? owned_backing(x) : x; }

// Takes over an ordinary logical, integer, double or character vector, which need not be
// protected. Its attributes move to the wrapper.
SEXP owned_adopt(SEXP vector);
SEXP owned_adopt_double(SEXP vector);
// An independent copy of any vector of those types, with its attributes.
SEXP owned_capture(SEXP x);
// A copy-on-write duplicate of an owned column that is not exposed; otherwise a capture.
SEXP owned_share(SEXP x);

}  // namespace quarvel::r_columns
