/*
 * Records objects so that a later check can tell whether any was modified in place. A node keeps
 * the kind, attributes, child pointers and raw bytes of one object; it speaks for that object
 * alone, so a whole graph is unchanged only if each of its nodes is. ObjectGraph::add() walks
 * depth first and makes one node for each object it reaches. The environment of a closure is kept
 * as a child pointer but not followed.
 */
#include "native/guards/object_graph.h"

#include <algorithm>

#include "native/guards/closures.h"
#include "native/guards/gates.h"

namespace quarvel::guards {
namespace {

using proofs::Attribute;

constexpr std::size_t SNAPSHOT_MAX_NODES = 131'072;
constexpr int SNAPSHOT_MAX_DEPTH = 256;
constexpr R_xlen_t SNAPSHOT_MAX_ATTRIBUTES = 256;
constexpr R_xlen_t SNAPSHOT_MAX_ELEMENTS = 131'072;
constexpr std::size_t SNAPSHOT_MAX_PAYLOAD_BYTES = 100'000'000;

constexpr proofs::TypeSet WITH_PAYLOAD = {LGLSXP, INTSXP, REALSXP, CPLXSXP, RAWSXP};
constexpr proofs::TypeSet WITH_ELEMENTS = {STRSXP, VECSXP, EXPRSXP};
constexpr proofs::TypeSet CELLS = {LISTSXP, LANGSXP, DOTSXP, BCODESXP};

R_xlen_t attribute_count(SEXP x) { return proofs::has_attributes(x) ? R_getAttribCount(x) : 0; }

std::span<const std::byte> payload_of(SEXP x) {
  return WITH_PAYLOAD.has_type_of(x) ? proofs::vector_bytes(x) : std::span<const std::byte>();
}

// Both the recording and the check go through this function, so children come in the same order
// each time. It stops at the first child that is refused.
template <class Accept>
bool all_children(SEXP x, Accept accept) {
  if (CELLS.has_type_of(x)) return accept(CAR(x)) && accept(TAG(x)) && accept(CDR(x));
  if (is_closure(x)) {
    return accept(R_ClosureEnv(x)) && accept(R_ClosureFormals(x)) && accept(R_ClosureBody(x));
  }
  if (!WITH_ELEMENTS.has_type_of(x)) return true;
  const auto element = TYPEOF(x) == STRSXP ? STRING_ELT : VECTOR_ELT;
  return all_positions(XLENGTH(x), [&](R_xlen_t i) { return accept(element(x, i)); });
}

// Asked before a node is built, since building one copies the payload and lists the children.
// Symbols may have no attributes at all.
bool can_be_recorded(SEXP x) {
  return proofs::TREE_TYPES.has_type_of(x) &&
         attribute_count(x) <= (TYPEOF(x) == SYMSXP ? 0 : SNAPSHOT_MAX_ATTRIBUTES) &&
         payload_of(x).size() <= SNAPSHOT_MAX_PAYLOAD_BYTES &&
         (!WITH_ELEMENTS.has_type_of(x) || XLENGTH(x) <= SNAPSHOT_MAX_ELEMENTS);
}

}  // namespace

SnapshotNode::SnapshotNode(SEXP object) : object_(object), kind_(Kind::of(object)) {
  if (proofs::has_attributes(object)) {
    // Reserved first, so that nothing throws while R walks the attributes.
    attributes_.reserve(attribute_count(object));
    r_support::all_attributes(object, [&](SEXP tag, SEXP value) {
      attributes_.push_back({tag, value});
      return true;
    });
  }
  all_children(object, [&](SEXP child) {
    children_.push_back(child);
    return true;
  });
  const auto payload = payload_of(object);
  payload_.assign(payload.begin(), payload.end());
}

bool SnapshotNode::unchanged() const {
  // A closure that has been put under debug since then counts as changed, even if its parts are
  // the same.
  return Kind::of(object_) == kind_ && !ALTREP(object_) && has_attributes_of(object_) &&
         (!is_closure(object_) || is_undebugged(object_)) && has_same_children() &&
         std::ranges::equal(payload_of(object_), payload_);
}

bool SnapshotNode::has_attributes_of(SEXP x) const {
  // With equal counts, `next` below cannot run past the recorded attributes.
  if (attribute_count(x) != std::ssize(attributes_)) return false;
  auto next = attributes_.begin();
  return attributes_.empty() || r_support::all_attributes(x, [&](SEXP tag, SEXP value) {
           const Attribute recorded = *next++;
           // Attributes are matched by identity and in order, so an equal copy of a value fails.
           return recorded.tag == tag && recorded.value == value;
         });
}

bool SnapshotNode::has_same_children() const {
  auto next = children_.begin();
  const auto is_next = [&](SEXP child) { return next != children_.end() && *next++ == child; };
  // The last test catches a missing child: with three recorded and two met, `next` stops one short
  // of the end.
  return all_children(object_, is_next) && next == children_.end();
}

bool ObjectGraph::add(SEXP x, int depth) {
  if (depth > SNAPSHOT_MAX_DEPTH || ALTREP(x)) return false;
  // Marked before its parts are visited, so cycles end here and a shared object gets one node. The
  // depth test comes first: a known object met again at depth 257 is still refused.
  if (!recorded_.insert(x).second) return true;
  if (nodes_.size() == SNAPSHOT_MAX_NODES || !can_be_recorded(x)) return false;

  // The recursion below can grow `nodes_` and move its nodes, so the spans are taken here and no
  // reference to the node is kept.
  const auto attributes = nodes_.emplace_back(x).attributes();
  const auto children = nodes_.back().children();
  const auto add_part = [&](SEXP part) { return add(part, depth + 1); };
  const auto add_attribute = [&](Attribute one) {
    return TYPEOF(one.tag) == SYMSXP && add_part(one.value);
  };
  if (!std::ranges::all_of(attributes, add_attribute)) return false;
  if (!is_closure(x)) return std::ranges::all_of(children, add_part);
  // A body that is not entered is still watched by identity, as a child of its closure.
  return add_part(R_ClosureFormals(x)) && (!enters_body_of(x) || add_part(R_ClosureBody(x)));
}

bool ObjectGraph::enters_body_of(SEXP closure) const {
  // `nodes_` cannot be empty here, because add() records the closure before it asks.
  return mode_ == SnapshotMode::Full ||
         (mode_ == SnapshotMode::WithoutFirstBody && closure != nodes_.front().object());
}

}  // namespace quarvel::guards
