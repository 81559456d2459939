/*
 * Reads a key column as integers, from either a canonical double column or a compact long one.
 * Locating finds the storage, and reading also protects it, so that a later check can compare
 * pointers. Keys are copied out once and can be compared with the column again after other code
 * has run. Values without an exact integer in range become NO_KEY. Callers ask may_be_read()
 * themselves, as the reading methods do not.
 */
#include "native/fast_paths/keys.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "native/columns/compact.h"
#include "native/columns/regions.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/snapshots.h"
#include "native/guards/plain_pins.h"
#include "native/guards/quosures.h"

namespace quarvel::fast_paths {
namespace {

constexpr Key LARGEST_KEY = std::numeric_limits<Key>::max();

Key as_key(double value) {
  // Written as a negation so that NaN, which fails every comparison, is refused too. The bound
  // also keeps the cast defined. 2.5 passes it, but is cast to 2 and then differs from its key.
  if (!(std::fabs(value) <= LARGEST_KEY)) return NO_KEY;
  const auto key = static_cast<Key>(value);
  return key == value ? key : NO_KEY;
}

template <class Coding>
void cells_to_keys(std::span<const typename Coding::Cell> cells, stata::TemporalKind temporal,
                   Key* keys) {
  if constexpr (Coding::KIND == stata::NumericKind::Long) {
    // Without a temporal kind, a long cell already is its key, so it need not pass through a
    // double.
    if (temporal == stata::TemporalKind::None) {
      std::ranges::transform(cells, keys,
                             [](Key cell) { return Coding::is_missing(cell) ? NO_KEY : cell; });
      return;
    }
  }
  std::ranges::transform(cells, keys,
                         [&](auto cell) { return as_key(decode_cell<Coding>(cell, temporal)); });
}

}  // namespace

bool has_long_attributes(SEXP x) {
  const TypeAttributes type = TypeAttributes::of(x);
  // Exactly these two attributes may be present, so a column that also has names or a label is
  // refused.
  return R_getAttribCount(x) == 2 && guards::has_texts(type.storage, {"long"}) &&
         guards::has_texts(type.classes, {"dta_numeric", "dta_long", "vctrs_vctr", "double"});
}

std::optional<KeyColumn> KeyColumn::locate(SEXP column) {
  KeyColumn found;
  found.column_ = column;
  found.values_ = canonical_double_payload(column);
  if (found.values_ == R_NilValue) {
    found.values_ = r_columns::unwrap_compact_numeric(column);
    if (found.values_ == R_NilValue || Rf_isS4(column) || !has_long_attributes(column)) {
      return std::nullopt;
    }
    // pointer_ is set only for a compact column, and must lead to a valid record.
    found.pointer_ = R_altrep_data1(found.values_);
    if (r_columns::compact_pointer_record(found.pointer_) == nullptr) return std::nullopt;
  }
  found.rows_ = XLENGTH(found.values_);
  return found;
}

std::optional<KeyColumn> KeyColumn::read(SEXP column, r_support::Protect& protect) {
  const auto found = locate(column);
  if (!found) return std::nullopt;
  // Keeps the addresses from being reused while still_holds() may compare them.
  for (SEXP part : {column, found->values_, found->pointer_}) protect(part);
  return found;
}

bool KeyColumn::may_be_read() const {
  return is_compact() || guards::plain_public_pins_unchanged();
}

void KeyColumn::read_keys(R_xlen_t begin, std::span<Key> keys) const {
  if (!is_compact()) {
    std::ranges::transform(std::span(REAL_RO(values_) + begin, keys.size()), keys.begin(), as_key);
    return;
  }
  const columns::CompactNumeric& record = r_columns::numeric_altrep_record(values_);
  columns::for_each_coded_run(record, begin, begin + keys.size(),
                              [&]<class Coding>(Coding, auto cells, std::size_t row) {
                                // Rows are counted over the whole column, but `keys` starts at
                                // `begin`: with begin at 1000, a run from row 1200 is written from
                                // keys[200].
                                cells_to_keys<Coding>(cells, record.temporal, &keys[row - begin]);
                              });
}

std::span<const Key> KeyColumn::copy_keys(r_support::Protect& protect) const {
  const std::span<Key> keys(INTEGER(protect(r_columns::allocate_to_fill(INTSXP, rows_))), rows_);
  read_keys(0, keys);
  return keys;
}

bool KeyColumn::still_holds(std::span<const Key> keys) const {
  // Locates the storage anew, so that a changed class or a replaced payload is noticed before any
  // value is compared.
  const auto now = locate(column_);
  if (!now || now->values_ != values_ || now->pointer_ != pointer_ ||
      now->rows_ != std::ssize(keys)) {
    return false;
  }
  // A fixed buffer, reused for each block, avoids a second copy of the column. The last block may
  // be shorter.
  std::array<Key, r_columns::REGION_LENGTH> buffer;
  for (std::size_t begin = 0; begin < keys.size(); begin += buffer.size()) {
    const auto block = std::span(buffer).first(std::min(buffer.size(), keys.size() - begin));
    read_keys(static_cast<R_xlen_t>(begin), block);
    if (!std::equal(block.begin(), block.end(), &keys[begin])) return false;
  }
  return true;
}

Key least_key(std::span<const Key> keys) {
  // With no keys, the answer is LARGEST_KEY.
  Key least = LARGEST_KEY;
  for (const Key key : keys) least = std::min(least, key);
  return least;
}

}  // namespace quarvel::fast_paths
