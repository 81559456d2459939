// Hooks, guards and interrupt handlers run R code, which can change anything. So a path notes what
// it relies on, and looks again before it commits. All is held on the protection stack, until
// `protect` is released: a list would count as a reference, and make columns and names shared.
// The folder's own header: no other folder includes it.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "native/columns/vectors.h"
#include "native/proofs/trees.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// The elements of an ordinary logical, double or character vector, bit for bit.
class ElementSnapshot {
 public:
  ElementSnapshot(SEXP x, r_support::Protect& protect) : copy_(protect(Rf_duplicate(x))) {}

  bool begins(SEXP x) const {
    return r_support::is_ordinary(x, TYPEOF(copy_)) && XLENGTH(x) >= XLENGTH(copy_) &&
           std::memcmp(DATAPTR_RO(x), DATAPTR_RO(copy_), r_columns::data_bytes(copy_)) == 0;
  }
  bool matches(SEXP x) const { return begins(x) && XLENGTH(x) == XLENGTH(copy_); }

 private:
  SEXP copy_;
};

// The attributes of one object, in their order and by identity.
class AttributeSnapshot {
 public:
  // False when x has more than `limit` of them, which is at most 16.
  bool take(SEXP x, int limit, r_support::Protect& protect) {
    object_ = protect(x);
    if (!attributes_.collect(x, {.max_count = limit})) return false;
    for (const proofs::Attribute& attribute : items()) protect(attribute.value);
    return true;
  }

  std::span<const proofs::Attribute> items() const { return attributes_.items(); }

  bool is_unchanged() const {
    auto next = items().begin();
    return R_getAttribCount(object_) == std::ssize(items()) &&
           r_support::all_attributes(object_, [&](SEXP tag, SEXP value) {
             const proofs::Attribute& noted = *next++;
             return noted.tag == tag && noted.value == value;
           });
  }

 private:
  SEXP object_ = R_NilValue;
  proofs::AttributeList attributes_;
};

// The columns of a list, by identity.
inline std::span<const SEXP> hold_columns(SEXP list, r_support::Protect& protect) {
  const R_xlen_t count = XLENGTH(list);
  SEXP* const columns = r_support::r_scratch<SEXP>(count);
  for (R_xlen_t i = 0; i < count; ++i) columns[i] = protect(VECTOR_ELT(list, i));
  return {columns, columns + count};
}

// The two attributes that give a column its Stata type, by identity.
struct TypeAttributes {
  SEXP storage = R_NilValue;
  SEXP classes = R_NilValue;

  static TypeAttributes of(SEXP column) {
    return {r_support::stored_attribute(column, r_support::symbol<"stata.storage">()),
            r_support::stored_attribute(column, R_ClassSymbol)};
  }

  static TypeAttributes hold(SEXP column, r_support::Protect& protect) {
    const TypeAttributes type = of(column);
    return {protect(type.storage), protect(type.classes)};
  }

  bool operator==(const TypeAttributes&) const = default;
};

}  // namespace quarvel::fast_paths
