/*
 * Wraps a private copy of a vector in an ALTREP object that evaluates an R function when it is
 * read in a chosen way: by data pointer, by element or by length. The methods reach the copy
 * through payload_for(), which decides whether this access fires the callback. What it decides by
 * is kept in the list in data1, so it belongs to each vector and changes as the vector is read.
 * register_callback_classes() has to run before a probe is made, since it sets the class handles
 * that new_probe() uses.
 */
#include "native/columns/callback.h"

#include "native/columns/routines.h"
#include "native/columns/vectors.h"
#include "native/support/altrep_method.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

R_altrep_class_t real_class;
R_altrep_class_t character_class;
R_altrep_class_t integer_class;

// Stored as an integer in the TRIGGER slot and cast back on each access.
enum class Access { DataPointer, Element, Length };

// The list in data1. The callback is R's NULL once it has fired, and the delay is the number of
// accesses still to let pass.
enum Slot { PAYLOAD, CALLBACK, TRIGGER, DELAY, SLOT_COUNT };

// Fires the callback if this is its access, and returns the payload.
SEXP payload_for(SEXP x, Access access) {
  SEXP slots = R_altrep_data1(x);
  SEXP callback = VECTOR_ELT(slots, CALLBACK);
  const auto trigger = static_cast<Access>(INTEGER_ELT(VECTOR_ELT(slots, TRIGGER), 0));
  if (access != trigger || callback == R_NilValue) return VECTOR_ELT(slots, PAYLOAD);

  // The reference writes into the slot's own integer, so the count lasts from one access to the
  // next: a delay of 2 lets two matching accesses pass, and the third fires. Accesses of another
  // kind have returned above and are not counted.
  if (int& delay = INTEGER(VECTOR_ELT(slots, DELAY))[0]; delay > 0) {
    --delay;
  } else {
    r_support::Protect protect;
    protect(x);
    // The call holds the function, which the slot is about to let go of.
    SEXP call = protect(Rf_lang1(callback));
    // Emptied before the evaluation, so a callback that reads this same vector gets the payload
    // instead of firing again without end, and one that arms the vector anew does not have its new
    // callback wiped out afterwards.
    SET_VECTOR_ELT(slots, CALLBACK, R_NilValue);
    Rf_eval(call, R_GlobalEnv);
    protect.release();
  }
  return VECTOR_ELT(slots, PAYLOAD);
}

R_xlen_t length_method(SEXP x) { return XLENGTH(payload_for(x, Access::Length)); }

// `Element` is R's own accessor for the type, such as REAL_ELT, and the return type follows from
// it.
template <auto Element>
auto elt_method(SEXP x, R_xlen_t i) {
  return Element(payload_for(x, Access::Element), i);
}

// Whether R means to write is ignored: the payload is this vector's own duplicate, so writes do
// not reach the vector it was made from.
void* dataptr_method(SEXP x, Rboolean) {
  return writable_data(payload_for(x, Access::DataPointer));
}

// Without memory to look at, R has to read through the other methods.
const void* dataptr_or_null_method(SEXP) { return nullptr; }

struct Probe {
  SEXPTYPE type;
  // A reference, since the probes below are constants set up before the classes are registered: a
  // copy would keep the handle as it was then.
  const R_altrep_class_t& altrep_class;
  const char* invalid;
};

constexpr Probe DOUBLE_PROBE{REALSXP, real_class, "invalid callback-double probe"};
constexpr Probe INTEGER_PROBE{INTSXP, integer_class, "invalid callback-integer probe"};
// Makes the same class as INTEGER_PROBE and differs only in its message.
constexpr Probe DELAYED_PROBE{INTSXP, integer_class, "invalid delayed callback-integer probe"};
constexpr Probe CHARACTER_PROBE{STRSXP, character_class, "invalid callback-character probe"};

SEXP new_probe(const Probe& probe, SEXP x, SEXP fn, Access trigger, int delay = 0) {
  if (!r_support::is_ordinary(x, probe.type) || !Rf_isFunction(fn)) {
    Rf_error("%s", probe.invalid);
  }
  r_support::Protect protect;
  SEXP slots = protect(Rf_allocVector(VECSXP, SLOT_COUNT));
  SET_VECTOR_ELT(slots, PAYLOAD, Rf_duplicate(x));
  SET_VECTOR_ELT(slots, CALLBACK, fn);
  SET_VECTOR_ELT(slots, TRIGGER, Rf_ScalarInteger(static_cast<int>(trigger)));
  SET_VECTOR_ELT(slots, DELAY, Rf_ScalarInteger(delay));
  return protect.release(R_new_altrep(probe.altrep_class, slots, R_NilValue));
}

void set_numeric_methods(R_altrep_class_t numeric) {
  r_support::set_method<length_method>(r_support::slot::altrep_Length, numeric);
  r_support::set_method<dataptr_method>(r_support::slot::altvec_Dataptr, numeric);
  r_support::set_method<dataptr_or_null_method>(r_support::slot::altvec_Dataptr_or_null, numeric);
}

}  // namespace

void register_callback_classes() {
  real_class = r_support::new_altrep_class(REALSXP, "quarvel_callback_real");
  set_numeric_methods(real_class);
  r_support::set_method<elt_method<REAL_ELT>>(r_support::slot::altreal_Elt, real_class);

  // No data pointer methods here, and no character probe is made with Access::DataPointer.
  character_class = r_support::new_altrep_class(STRSXP, "quarvel_callback_character");
  r_support::set_method<length_method>(r_support::slot::altrep_Length, character_class);
  r_support::set_method<elt_method<STRING_ELT>>(r_support::slot::altstring_Elt, character_class);

  integer_class = r_support::new_altrep_class(INTSXP, "quarvel_callback_integer");
  set_numeric_methods(integer_class);
  r_support::set_method<elt_method<INTEGER_ELT>>(r_support::slot::altinteger_Elt, integer_class);
}

SEXP C_quarvel_callback_double(SEXP x, SEXP fn, SEXP on_elt) {
  if (!r_support::is_one_flag(on_elt)) Rf_error("%s", DOUBLE_PROBE.invalid);
  const Access trigger = LOGICAL_ELT(on_elt, 0) ? Access::Element : Access::DataPointer;
  return new_probe(DOUBLE_PROBE, x, fn, trigger);
}

SEXP C_quarvel_callback_integer(SEXP x, SEXP fn) {
  return new_probe(INTEGER_PROBE, x, fn, Access::Element);
}

SEXP C_quarvel_callback_integer_after(SEXP x, SEXP fn, SEXP n) {
  // Anything but a single integer becomes -1, and so shares the error of a negative count. NA is
  // refused as well, being the smallest int.
  const int delay = r_support::is_vector_of(n, INTSXP, 1) ? INTEGER_ELT(n, 0) : -1;
  if (delay < 0) Rf_error("%s", DELAYED_PROBE.invalid);
  return new_probe(DELAYED_PROBE, x, fn, Access::Element, delay);
}

SEXP C_quarvel_callback_character(SEXP x, SEXP fn) {
  return new_probe(CHARACTER_PROBE, x, fn, Access::Element);
}

SEXP C_quarvel_callback_length(SEXP x, SEXP fn) {
  // Only the type is looked at here; new_probe() still refuses a vector that is not ordinary, or
  // an `fn` that is not a function.
  switch (TYPEOF(x)) {
    case REALSXP: return new_probe(DOUBLE_PROBE, x, fn, Access::Length);
    case INTSXP: return new_probe(INTEGER_PROBE, x, fn, Access::Length);
    case STRSXP: return new_probe(CHARACTER_PROBE, x, fn, Access::Length);
    default: Rf_error("unsupported callback-length type");
  }
}

SEXP C_quarvel_arm_callback_character(SEXP x, SEXP fn) {
  if (!R_altrep_inherits(x, character_class) || !Rf_isFunction(fn)) {
    Rf_error("invalid callback-character probe arm");
  }
  // Replaces the callback alone: the vector fires on the same kind of access as before, whether or
  // not its last callback was spent.
  SET_VECTOR_ELT(R_altrep_data1(x), CALLBACK, fn);
  return R_NilValue;
}

}  // namespace quarvel::r_columns
