/*
 * Walks an R object recursively and stops at the first node that breaks a rule. Attribute values
 * and parts go back through passes(), so one budget and one depth limit bound the whole walk, even
 * over shared or cyclic structures.
 */
#include "native/proofs/screen.h"

#include "native/support/objects.h"

namespace quarvel::proofs {
namespace {

class Screen {
 public:
  Screen(const ScreenRules& rules, Budget& budget) : rules_(rules), budget_(budget) {}

  bool passes(SEXP x, int depth) {
    // The budget is charged first, so a refused node costs a unit too. ALTREP objects are turned
    // away before anything asks for their length or elements.
    return budget_.spend() && depth <= rules_.max_depth && !ALTREP(x) &&
           rules_.types.has_type_of(x) && attributes_pass(x, depth + 1) && parts_pass(x, depth + 1);
  }

 private:
  bool attributes_pass(SEXP x, int depth) {
    if (!has_attributes(x)) return true;
    int position = 0;
    return TYPEOF(x) != SYMSXP && r_support::all_attributes(x, [&](SEXP tag, SEXP value) {
             return rules_.attributes.allow(tag, position++) && passes(value, depth);
           });
  }

  bool parts_pass(SEXP x, int depth) {
    if (Rf_isVector(x) && XLENGTH(x) > rules_.max_length) return false;
    switch (TYPEOF(x)) {
      case LISTSXP:
      case LANGSXP:
      case DOTSXP:
      // Three untagged cells holding plain symbols cost 10 units: three cells, three tags, three
      // heads and the closing NULL. They need a max_depth of 3, and NILSXP among the types.
      case BCODESXP: return passes(TAG(x), depth) && passes(CAR(x), depth) && passes(CDR(x), depth);
      case CLOSXP: return closure_passes(x, depth);
      case VECSXP:
      case EXPRSXP: return elements_pass(x, VECTOR_ELT, depth);
      case STRSXP: return !rules_.strings_are_nodes || elements_pass(x, STRING_ELT, depth);
      // Environments end here as leaves, so their bindings are not visited.
      default: return true;
    }
  }

  bool closure_passes(SEXP x, int depth) {
    SEXP env = R_ClosureEnv(x);
    // Without a required environment any will do. Screening it as a node also needs ENVSXP among
    // the types.
    return (rules_.closure_environment == nullptr || env == rules_.closure_environment) &&
           passes(R_ClosureFormals(x), depth) && passes(R_ClosureBody(x), depth) &&
           (!rules_.closure_environment_is_node || passes(env, depth));
  }

  bool elements_pass(SEXP x, SEXP (*element)(SEXP, R_xlen_t), int depth) {
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
      if (!passes(element(x, i), depth)) return false;
    }
    return true;
  }

  const ScreenRules& rules_;
  Budget& budget_;
};

}  // namespace

bool passes_screen(SEXP x, const ScreenRules& rules, Budget& budget, int depth) {
  return Screen(rules, budget).passes(x, depth);
}

}  // namespace quarvel::proofs
