/*
 * Reads attributes and vector data for the walks, without copying what they hold.
 */
#include "native/proofs/trees.h"

#include "native/support/objects.h"

namespace quarvel::proofs {

bool AttributeList::collect(SEXP x, AttributeLimits limits) {
  // A list can be reused. After a failure it still holds the attributes collected so far, so the
  // result must be checked before items().
  count_ = 0;
  return !has_attributes(x) || r_support::all_attributes(x, [&](SEXP tag, SEXP value) {
    if (count_ == CAPACITY || !limits.allow(tag, count_)) return false;
    items_[count_++] = {tag, value};
    return true;
  });
}

SEXP srcfile_attribute(SEXP x, AttributeLimits limits) {
  AttributeList attributes;
  if (!attributes.collect(x, limits)) return R_NilValue;
  const auto count =
      std::ranges::count(attributes.items(), r_support::symbol<"srcfile">(), &Attribute::tag);
  // A duplicated srcfile is ambiguous and gives NULL, like a missing one.
  return count == 1 ? r_support::stored_attribute(x, r_support::symbol<"srcfile">()) : R_NilValue;
}

std::span<const std::byte> vector_bytes(SEXP x) {
  const auto length = static_cast<std::size_t>(XLENGTH(x));
  switch (TYPEOF(x)) {
    case LGLSXP: return std::as_bytes(std::span(LOGICAL_RO(x), length));
    case INTSXP: return std::as_bytes(std::span(INTEGER_RO(x), length));
    case REALSXP: return std::as_bytes(std::span(REAL_RO(x), length));
    case CPLXSXP: return std::as_bytes(std::span(COMPLEX_RO(x), length));
    // Anything not listed is read as raw, so callers must check the type first. The span points
    // into x and lasts only while x does.
    default: return std::as_bytes(std::span(RAW_RO(x), length));
  }
}

}  // namespace quarvel::proofs
