// What the bounded walks over R objects share. A walk never enters an environment, refuses ALTREP
// objects and symbols with attributes, and counts each further cell of a call or pairlist as one
// level deeper.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "rapi/r.h"

namespace quarvel::proofs {

// The nodes that one walk, or several together, may still visit.
class Budget {
 public:
  explicit Budget(int nodes) : left_(nodes) {}

  bool spend() { return --left_ >= 0; }

 private:
  int left_;
};

class TypeSet {
 public:
  constexpr TypeSet(std::initializer_list<SEXPTYPE> types) {
    for (const SEXPTYPE type : types) bits_ |= bit(type);
  }

  constexpr TypeSet without(TypeSet others) const {
    TypeSet rest = *this;
    rest.bits_ &= ~others.bits_;
    return rest;
  }

  bool has_type_of(SEXP x) const { return (bits_ & bit(TYPEOF(x))) != 0; }

 private:
  static constexpr std::uint32_t bit(SEXPTYPE type) { return std::uint32_t{1} << type; }

  std::uint32_t bits_ = 0;
};

// All that a walk knows: no promises, external pointers, weak references or S4 objects.
inline constexpr TypeSet TREE_TYPES = {
    NILSXP,  SYMSXP, ENVSXP, SPECIALSXP, BUILTINSXP, CHARSXP, LGLSXP,  INTSXP, RAWSXP,  REALSXP,
    CPLXSXP, STRSXP, VECSXP, EXPRSXP,    CLOSXP,     LISTSXP, LANGSXP, DOTSXP, BCODESXP};

// The attributes that one node may have. Their tags must be symbols without attributes.
struct AttributeLimits {
  int max_count = INT_MAX;
  bool allows_row_names = true;

  // `position` counts from 0.
  bool allow(SEXP tag, int position) const {
    return position < max_count && TYPEOF(tag) == SYMSXP && !ANY_ATTRIB(tag) &&
           (allows_row_names || tag != R_RowNamesSymbol);
  }
};

// A CHARSXP has none: R keeps its string cache in that slot.
inline bool has_attributes(SEXP x) { return TYPEOF(x) != CHARSXP && ANY_ATTRIB(x); }

struct Attribute {
  SEXP tag;
  SEXP value;
};

// The attributes of one object, in their stored order.
class AttributeList {
 public:
  static constexpr int CAPACITY = 16;

  // False when x has attributes beyond the limits or the capacity.
  bool collect(SEXP x, AttributeLimits limits);
  std::span<const Attribute> items() const { return std::span(items_).first(count_); }

 private:
  std::array<Attribute, CAPACITY> items_;
  int count_ = 0;
};

// The value of the one `srcfile` among attributes that are within the limits, or else R's NULL.
SEXP srcfile_attribute(SEXP x, AttributeLimits limits);

// The data of an ordinary logical, integer, double, complex or raw vector.
std::span<const std::byte> vector_bytes(SEXP x);

}  // namespace quarvel::proofs
