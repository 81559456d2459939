/*
 * Compares two R structures node by node under rules chosen by the caller, and answers false
 * whenever equality is not established. Each node costs budget and is limited in depth before its
 * attributes and contents are compared. Composite pairs found equal can be remembered in one
 * static table, so parts that are shared need not be walked again. The table has to be restarted
 * for each comparison that uses it.
 */
#include "native/proofs/comparison.h"

#include <cstring>

#include "native/proofs/plain.h"
#include "native/proofs/screen.h"

namespace quarvel::proofs {
namespace {

// The pairs that the current comparison has found equal. Each entry is stamped with its comparison,
// so starting the next one clears nothing.
class ComparisonMemo {
 public:
  // Must run before the first lookup. At stamp 0 the zeroed slots would all count as occupied, and
  // slot_for() would never find a free one.
  void start() {
    ++stamp_;
    count_ = 0;
  }

  bool holds(SEXP left, SEXP right) { return slot_for(left, right).stamp == stamp_; }

  void add(SEXP left, SEXP right) {
    // A pair that no longer fits is just compared again when it recurs. Stopping at half of the
    // 4096 slots guarantees a free one, which ends the probing in slot_for().
    if (count_ == MAX_PAIRS) return;
    slot_for(left, right) = {left, right, stamp_};
    ++count_;
  }

 private:
  static constexpr int SLOT_BITS = 12;
  static constexpr std::size_t SLOTS = 1 << SLOT_BITS;
  static constexpr std::size_t MAX_PAIRS = SLOTS / 2;

  // The pointers serve as addresses to compare; the memo neither protects nor reads the objects.
  struct Slot {
    SEXP left;
    SEXP right;
    std::uint64_t stamp;
  };

  // The pair's own slot, or the free one where it belongs.
  Slot& slot_for(SEXP left, SEXP right) {
    constexpr std::uint64_t GOLDEN_RATIO = 0x9E37'79B9'7F4A'7C15;
    // The factor 3 makes the key depend on order, so (a, b) and (b, a) usually start at different
    // slots.
    const std::uint64_t key =
        reinterpret_cast<std::uintptr_t>(left) * 3 + reinterpret_cast<std::uintptr_t>(right);
    // The top 12 bits of the product choose the first slot, and probing wraps from 4095 to 0.
    for (std::size_t at = key * GOLDEN_RATIO >> (64 - SLOT_BITS);; at = (at + 1) % SLOTS) {
      Slot& slot = slots_[at];
      if (slot.stamp != stamp_ || (slot.left == left && slot.right == right)) return slot;
    }
  }

  std::array<Slot, SLOTS> slots_{};
  std::uint64_t stamp_ = 0;
  std::size_t count_ = 0;
};

// One is enough: a comparison runs no R code, so none starts inside another.
ComparisonMemo memo;

// The same text may be held in two encodings.
bool same_text(SEXP left, SEXP right) {
  return left == right || R_compute_identical(left, right, IDENT_USE_BYTECODE);
}

bool same_bytes(SEXP left, SEXP right) {
  const auto a = vector_bytes(left);
  const auto b = vector_bytes(right);
  // The empty case is settled first, so memcmp() is not handed the data pointer of an empty
  // vector.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

class Comparer {
 public:
  Comparer(const ComparisonRules& rules, Budget& budget, EnvironmentPair alike)
      : rules_(rules), budget_(budget), alike_(alike) {}

  bool equal(SEXP a, SEXP b, int depth) {
    // The budget is spent even when both sides are one object, and same_kind() refuses an ALTREP
    // vector even against itself.
    if (!budget_.spend() || depth > rules_.max_depth || !same_kind(a, b)) return false;
    if (a == b && rules_.same_object_is_equal) return true;
    if (!rules_.types.has_type_of(a)) return false;
    if ((has_attributes(a) || has_attributes(b)) && !attributes_equal(a, b, depth)) return false;
    return contents_equal(a, b, depth + 1);
  }

 private:
  static bool same_kind(SEXP a, SEXP b) {
    if (a == b) return !ALTREP(a);
    // Equal types are settled here, so the later steps look at the type of `a` alone.
    return TYPEOF(a) == TYPEOF(b) && !ALTREP(a) && !ALTREP(b) && Rf_isObject(a) == Rf_isObject(b) &&
           Rf_isS4(a) == Rf_isS4(b);
  }

  bool attributes_equal(SEXP a, SEXP b, int depth) {
    switch (rules_.attribute_rule) {
      case AttributeRule::Pairwise: return attribute_lists_equal(a, b, depth + 1);
      case AttributeRule::SourceReferencesIgnored:
        // Attributes that hold only source references are accepted without being compared; any
        // other attribute makes the pair unequal.
        return (r_support::has_type(a, LISTSXP) || r_support::has_type(a, LANGSXP)) &&
               has_only_source_references(a) && has_only_source_references(b);
      case AttributeRule::OnIntegersOnly:
        return r_support::has_type(a, INTSXP) && screened_and_identical(a, b, depth);
    }
    return false;
  }

  // Out of line, to keep the two lists out of the frames of the recursion.
  [[gnu::noinline]] bool attribute_lists_equal(SEXP a, SEXP b, int depth) {
    AttributeList of_a;
    AttributeList of_b;
    // Attributes must agree in number and order, not just as a set, and a list that cannot be
    // collected counts as unequal.
    return of_a.collect(a, rules_.attributes) && of_b.collect(b, rules_.attributes) &&
           std::ranges::equal(of_a.items(), of_b.items(), [&](Attribute x, Attribute y) {
             return x.tag == y.tag && equal(x.value, y.value, depth);
           });
  }

  bool screened_and_identical(SEXP a, SEXP b, int depth) {
    const ScreenRules screen = {.max_depth = rules_.max_depth, .attributes = rules_.attributes};
    // Both sides pass the screen before R's own comparison sees them, as that one knows nothing of
    // the rules or the budget.
    return passes_screen(a, screen, budget_, depth) && passes_screen(b, screen, budget_, depth) &&
           R_compute_identical(a, b, IDENT_USE_BYTECODE);
  }

  bool contents_equal(SEXP a, SEXP b, int depth) {
    switch (TYPEOF(a)) {
      case LISTSXP:
      case LANGSXP:
      case DOTSXP:
      case BCODESXP: return remembered(&Comparer::cells_equal, a, b, depth);
      case CLOSXP: return remembered(&Comparer::closures_equal, a, b, depth);
      case VECSXP:
      case EXPRSXP: return remembered(&Comparer::lists_equal, a, b, depth);
      case STRSXP: return strings_equal(a, b, depth);
      case CHARSXP: return same_text(a, b);
      case LGLSXP:
      case INTSXP:
      case RAWSXP: return same_bytes(a, b);
      case REALSXP:
      case CPLXSXP:
        // 0 and -0 differ in their bytes but are equal by value, so they match only under
        // `numbers_by_value`.
        return same_bytes(a, b) ||
               (rules_.numbers_by_value && R_compute_identical(a, b, IDENT_USE_BYTECODE));
      default:
        // Objects without comparable contents must be identical, except for the one pair of
        // environments the caller declared alike, and that only with `left` on the left side.
        return a == b || (r_support::has_type(a, ENVSXP) && a == alike_.left && b == alike_.right);
    }
  }

  bool remembered(bool (Comparer::*compare)(SEXP, SEXP, int), SEXP a, SEXP b, int depth) {
    if (rules_.remembers_pairs && memo.holds(a, b)) return true;
    // Only success is stored, and only once the whole pair has been compared, so a pair still
    // being walked never vouches for itself.
    if (!(this->*compare)(a, b, depth)) return false;
    if (rules_.remembers_pairs) memo.add(a, b);
    return true;
  }

  bool cells_equal(SEXP a, SEXP b, int depth) {
    // The tail is a level deeper than its cell, so a list of 5 cells started at depth 0 ends at
    // depth 5. `max_depth` thus limits length as well as nesting.
    return (rules_.tags_are_nodes ? equal(TAG(a), TAG(b), depth) : TAG(a) == TAG(b)) &&
           equal(CAR(a), CAR(b), depth) && equal(CDR(a), CDR(b), depth);
  }

  bool closures_equal(SEXP a, SEXP b, int depth) {
    return equal(R_ClosureFormals(a), R_ClosureFormals(b), depth) &&
           equal(R_ClosureBody(a), R_ClosureBody(b), depth) &&
           (rules_.closure_environment_is_node ? equal(R_ClosureEnv(a), R_ClosureEnv(b), depth)
                                               : R_ClosureEnv(a) == R_ClosureEnv(b));
  }

  bool lists_equal(SEXP a, SEXP b, int depth) {
    return pairwise(a, b, VECTOR_ELT, [&](SEXP x, SEXP y) { return equal(x, y, depth); });
  }

  bool strings_equal(SEXP a, SEXP b, int depth) {
    return pairwise(a, b, STRING_ELT, [&](SEXP x, SEXP y) {
      // As nodes, strings cost budget and must be of a permitted type; otherwise the text alone
      // decides.
      return rules_.strings_are_nodes ? equal(x, y, depth) : same_text(x, y);
    });
  }

  template <class Same>
  static bool pairwise(SEXP a, SEXP b, SEXP (*element)(SEXP, R_xlen_t), Same same) {
    const R_xlen_t length = XLENGTH(a);
    if (XLENGTH(b) != length) return false;
    for (R_xlen_t i = 0; i < length; ++i) {
      if (!same(element(a, i), element(b, i))) return false;
    }
    return true;
  }

  const ComparisonRules& rules_;
  Budget& budget_;
  EnvironmentPair alike_;
};

}  // namespace

bool structures_equal(SEXP left, SEXP right, const ComparisonRules& rules, Budget& budget,
                      EnvironmentPair alike) {
  // Earlier entries must not carry over: R may reuse an address for another object, and other
  // rules may judge the same pair differently.
  if (rules.remembers_pairs) memo.start();
  return Comparer(rules, budget, alike).equal(left, right, 0);
}

}  // namespace quarvel::proofs
