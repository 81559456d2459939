// A record of every R object that some closures reach, by identity and by content. It calls nothing
// in R that can allocate or fail, and leaves keeping the objects alive to its owner.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <span>
#include <unordered_set>
#include <vector>

#include "native/proofs/trees.h"
#include "rapi/r.h"

namespace quarvel::guards {

// One object as it was when recorded.
class SnapshotNode {
 public:
  explicit SnapshotNode(SEXP object);

  SEXP object() const { return object_; }
  bool unchanged() const;
  // Whether x has the very attributes that the object had.
  bool has_attributes_of(SEXP x) const;

  // These outlive a move of the node.
  std::span<const proofs::Attribute> attributes() const { return attributes_; }
  std::span<const SEXP> children() const { return children_; }

 private:
  struct Kind {
    int type;
    bool is_object;
    bool is_s4;

    static Kind of(SEXP x) { return {TYPEOF(x), Rf_isObject(x) != 0, Rf_isS4(x) != 0}; }
    bool operator==(const Kind&) const = default;
  };

  bool has_same_children() const;

  SEXP object_;
  Kind kind_;
  std::vector<proofs::Attribute> attributes_;
  std::vector<SEXP> children_;
  std::vector<std::byte> payload_;
};

// The closures whose bodies are left out. Environments are never entered.
enum class SnapshotMode { Full, WithoutFirstBody, WithoutBodies };

class ObjectGraph {
 public:
  explicit ObjectGraph(SnapshotMode mode) : mode_(mode) {}

  // False for an object that is too large, too deep or of a kind that cannot be watched.
  bool add(SEXP x, int depth = 0);

  // In the order in which they were first reached.
  std::span<const SnapshotNode> nodes() const { return nodes_; }

 private:
  bool enters_body_of(SEXP closure) const;

  SnapshotMode mode_;
  std::vector<SnapshotNode> nodes_;
  std::unordered_set<SEXP> recorded_;
};

}  // namespace quarvel::guards
