/*
 * Builds lists and records that identify a closure by its very parts, so that a later comparison
 * is of pointers and an equal copy does not match. closure_record and matches_record share the
 * field order of RecordField.
 */
#include "native/guards/closures.h"

#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

enum RecordField { Env, Formals, Body, Attributes, FieldCount };

}  // namespace

// The list stays protected while `item` allocates, and each result is stored before the next call.
SEXP make_list(R_xlen_t length, support::FunctionRef<SEXP(R_xlen_t)> item) {
  r_support::Protect protect;
  SEXP list = protect(Rf_allocVector(VECSXP, length));
  for (R_xlen_t i = 0; i < length; ++i) SET_VECTOR_ELT(list, i, item(i));
  return protect.release(list);
}

SEXP map_list(SEXP list, SEXP (*part)(SEXP)) {
  return make_list(XLENGTH(list), [&](R_xlen_t i) { return part(VECTOR_ELT(list, i)); });
}

SEXP attribute_pairs(SEXP x) {
  SEXP pairs = Rf_allocVector(VECSXP, 2 * R_getAttribCount(x));
  R_xlen_t next = 0;
  r_support::all_attributes(x, [&](SEXP tag, SEXP value) {
    SET_VECTOR_ELT(pairs, next++, tag);
    SET_VECTOR_ELT(pairs, next++, value);
    return true;
  });
  return pairs;
}

// The length test keeps `next` within the list: two attributes need exactly four elements. The
// same attributes in another order do not match.
bool has_attribute_pairs(SEXP x, SEXP pairs) {
  R_xlen_t next = 0;
  return is_list_of(pairs, 2 * R_getAttribCount(x)) &&
         r_support::all_attributes(x, [&](SEXP tag, SEXP value) {
           return VECTOR_ELT(pairs, next++) == tag && VECTOR_ELT(pairs, next++) == value;
         });
}

SEXP closure_record(SEXP closure) {
  r_support::Protect protect;
  // Only the attribute list is new and needs protection; the other parts live as long as the
  // closure, which the caller must keep alive.
  const SEXP fields[FieldCount] = {R_ClosureEnv(closure), R_ClosureFormals(closure),
                                   R_ClosureBody(closure), protect(attribute_pairs(closure))};
  return protect.release(make_list(FieldCount, [&](R_xlen_t i) { return fields[i]; }));
}

bool matches_record(SEXP closure, SEXP record) {
  const ClosureParts recorded = {VECTOR_ELT(record, Env), VECTOR_ELT(record, Formals),
                                 VECTOR_ELT(record, Body)};
  return ClosureParts::of(closure) == recorded &&
         has_attribute_pairs(closure, VECTOR_ELT(record, Attributes));
}

}  // namespace quarvel::guards
