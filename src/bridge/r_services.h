// The bridge's way into R wherever R may run code or jump, and back up to the column classes.
// native/io implements it.
//
// The bridge owns files, buffers and threads, so nothing may jump through it. Where R jumps out of
// a service (an error, an allocation that fails, an interrupt, a time limit), the jump leaves it as
// an exception that is no engine error: every scope unwinds, and the routine's boundary then lets R
// go on with its own condition. So a service that returns has succeeded. Apart from them, the
// bridge calls only what r_calls.h allows, which cannot jump. All of it is for R's main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/arguments.h"
#include "bridge/r_calls.h"

namespace quarvel::columns {
struct CompactNumeric;
struct DictStringStorage;
}  // namespace quarvel::columns

namespace quarvel::bridge {

// Lets R act on a pending interrupt, and on its time limits. It is also the engine's poll: R's
// interrupt leaves it as every jump of R does.
void check_user_interrupt();

void collect_garbage();

// Widens R's heap at once for vectors of that many bytes in all, which are about to be allocated
// one by one. R widens it only after a full collection, and then only a little beyond the vector at
// hand, so a fresh process that allocated a large read column by column would collect all of its
// objects again and again. Where R cannot have that much, nothing happens: the allocations fail.
void make_room_for_vectors(std::size_t bytes);

// Reading an ALTREP vector runs code of its own, its length included.

// The length of a vector, or 0 for R's NULL.
std::size_t vector_length(SEXP x);

// These answer false when x does not hold the whole region or its methods give less than they were
// asked for.

// Elements of a logical, integer or double vector from `first` on, as doubles.
bool read_numeric_region_for_engine(SEXP x, R_xlen_t first, std::span<double> values);
// Points `strings` at `count` elements of a character vector. Where x does not hold them itself,
// they are gathered in a vector that becomes the only element of the list `keeper`.
bool read_string_region_for_engine(SEXP x, R_xlen_t first, R_xlen_t count, SEXP keeper,
                                   const SEXP*& strings);

// Where an element of a character vector that is not NA is not valid text in its own encoding, the
// encoding it was judged in (r_support::is_valid_text()); nothing for a valid one. The name lasts
// until the locale changes.
std::optional<InvalidText> invalid_text(SEXP string);

// The strings of a region with those from `from` on that are neither NA, ASCII nor marked UTF-8
// translated by the text rule, in a vector that becomes the only element of the list `keeper`.
// Where one of them is not valid in its own encoding, it gives that one's position and fault
// instead, and `strings` is left as it was.
struct Utf8Region {
  static constexpr std::size_t ALL_VALID = static_cast<std::size_t>(-1);

  std::span<const SEXP> strings;
  std::size_t invalid_at = ALL_VALID;
  InvalidText fault = {};
};
Utf8Region translate_string_region(std::span<const SEXP> strings, std::size_t from, SEXP keeper);

// A new object is not protected.

SEXP alloc_vector(SEXPTYPE type, R_xlen_t length);
// `text` is UTF-8, shorter than 2^31 bytes.
SEXP mk_char_len(std::string_view text);
SEXP intern_symbol(const char* name);
// Gives the object.
SEXP set_attribute(SEXP object, SEXP symbol, SEXP value);

// An empty, preserved chain of objects to keep alive.
SEXP new_keep_list();
// Gives the object.
SEXP keep_in(SEXP keep_list, SEXP object);
// Lets go of the objects without leaving them counted as shared.
void release_keep_list(SEXP keep_list) noexcept;

// An owned column around an ordinary logical, integer, double or character vector.
SEXP new_owned_vector(SEXP ordinary);
// A compact column over cells that lie in the raw vector `payload`, or with their owner.
SEXP new_compact_vector(const columns::CompactNumeric& view, SEXP payload);
SEXP new_dictstring_vector(columns::DictStringStorage&& storage);

}  // namespace quarvel::bridge
