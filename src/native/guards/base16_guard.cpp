// Sixteen base closures, against copies of their source and of their byte code.
#include "native/guards/closures.h"
#include "native/guards/diagnostics.h"
#include "native/guards/likeness.h"
#include "native/guards/routines.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

// clang-format off
const r_support::LazySymbol BASE16[] = {
    ".row_names_info", "%in%", "all.names", "character", "environment", "is.factor",
    "is.primitive", "isNamespace", "logical", "numeric", "parent.env", "paste", "paste0", "setdiff",
    "unique.default", "anyDuplicated.default"};
// clang-format on
constexpr R_xlen_t COUNT = std::ssize(BASE16);

// A capture is a list of these, each a list of 16.
enum CaptureField { Symbols, Closures, Bodies, Formals, Environments, Compiled, FieldCount };

// The references are matched by position, not by name: element 0 must belong to .row_names_info
// and element 15 to anyDuplicated.default. Reordering BASE16 means reordering both lists.
bool base_matches_references(SEXP source, SEXP compiled) {
  return is_list_of(source, COUNT) && is_list_of(compiled, COUNT) &&
         all_positions(COUNT, [&](R_xlen_t i) {
           return frozen_closure_matches(base_binding(BASE16[i]), VECTOR_ELT(source, i),
                                         VECTOR_ELT(compiled, i), InnerClosures::Equal);
         });
}

// Captures base only while it agrees with the references. Otherwise `live` stays unset, the guard
// answers FALSE, and the next call of C_quarvel_probe_base16_guard tries again.
void capture_base16(SEXP guard_env) {
  SEXP compiled = value_of<"compiled">(guard_env);
  if (!base_matches_references(value_of<"source">(guard_env), compiled)) return;

  r_support::Protect protect;
  SEXP capture = protect(Rf_allocVector(VECSXP, FieldCount));
  SEXP symbols = protect(make_list(COUNT, [](R_xlen_t i) -> SEXP { return BASE16[i]; }));
  SEXP closures = protect(map_list(symbols, base_binding));
  SET_VECTOR_ELT(capture, Symbols, symbols);
  SET_VECTOR_ELT(capture, Closures, closures);
  // The new list goes straight into the protected capture, so it needs no protection of its own.
  SET_VECTOR_ELT(capture, Bodies, map_list(closures, R_ClosureBody));
  SET_VECTOR_ELT(capture, Formals, map_list(closures, R_ClosureFormals));
  SET_VECTOR_ELT(capture, Environments, map_list(closures, R_ClosureEnv));
  SET_VECTOR_ELT(capture, Compiled, compiled);
  // Defined last, when the capture is complete. From here guard_env keeps it alive, and the
  // protection can go.
  define_all(guard_env, {{r_support::symbol<"live">(), capture}});
  protect.release();
}

// `live` is read back from an environment, so its shape is checked before entry_unchanged indexes
// it: six lists of 16.
bool is_capture(SEXP x) {
  return is_list_of(x, FieldCount) &&
         all_positions(FieldCount, [&](R_xlen_t i) { return is_list_of(VECTOR_ELT(x, i), COUNT); });
}

// That base still binds the captured closure is not enough, so its environment, formals and body
// are compared with the captured ones too. The type tests come first because the later ones take
// the symbol and the closure for granted.
bool entry_unchanged(SEXP capture, R_xlen_t i, bool with_sources) {
  const auto captured = [&](CaptureField field) {
    return VECTOR_ELT(VECTOR_ELT(capture, field), i);
  };
  SEXP closure = captured(Closures);
  const ClosureParts parts = {captured(Environments), captured(Formals), captured(Bodies)};
  return TYPEOF(captured(Symbols)) == SYMSXP && is_closure(closure) &&
         is_bound_to(R_BaseEnv, captured(Symbols), closure) && ClosureParts::of(closure) == parts &&
         !ANY_ATTRIB(closure) && declared_alike(closure, captured(Compiled), with_sources);
}

bool base16_unchanged(SEXP capture, bool with_sources) {
  return is_capture(capture) && all_positions(COUNT, [&](R_xlen_t i) {
           return entry_unchanged(capture, i, with_sources);
         });
}

}  // namespace

// `live` is read again after the capture, which may have just defined it. Later calls compare with
// that first capture and do not replace it.
SEXP C_quarvel_probe_base16_guard(SEXP guard_env) {
  if (value_of<"live">(guard_env) == R_NilValue) capture_base16(guard_env);
  return r_support::r_flag(
      base16_unchanged(value_of<"live">(guard_env), base16_compares_sources()));
}

// Does not capture, so it answers FALSE until C_quarvel_probe_base16_guard has made a capture.
SEXP C_quarvel_probe_base16_formals_only(SEXP guard_env) {
  return r_support::r_flag(base16_unchanged(value_of<"live">(guard_env), false));
}

}  // namespace quarvel::guards
