/*
 * Records a set of named closures and what they reach, and later tells whether they are still
 * bound and unchanged. A snapshot is a C++ object owned by an R external pointer, whose protected
 * slot keeps the recorded objects alive. Creation checks the list, makes the pointer, records the
 * closures and attaches the kept objects last. The checks first verify that they were given a
 * finished snapshot, and then compare mostly addresses, which mean something only while the
 * recorded objects live.
 */
#include "native/guards/snapshot.h"

#include <algorithm>
#include <new>

#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/object_graph.h"
#include "native/guards/routines.h"
#include "native/support/handle.h"

namespace quarvel::guards {
namespace {

constexpr R_xlen_t SNAPSHOT_MAX_CLOSURES = 128;

// The parts are stored beside the closure because a closure can be given a new body or environment
// and keep its address.
struct CapturedClosure {
  SEXP symbol;
  SEXP closure;
  ClosureParts parts;
};

// These are bare pointers that the garbage collector doesn't see. What keeps their objects alive
// is the list in the handle's protected slot.
struct ClosureSnapshot {
  SEXP env;
  ObjectGraph graph;
  std::vector<CapturedClosure> closures = {};

  bool is_bound(const CapturedClosure& one) const {
    return is_bound_to(env, one.symbol, one.closure);
  }
};

using SnapshotHandle = r_support::Handle<ClosureSnapshot>;

// A snapshot's pointer has no tag. It is known by this symbol at the head of what it keeps alive.
SEXP snapshot_mark() { return r_support::symbol<"quarvel_closure_snapshot">(); }

// The mark is attached at the very end of `snapshot_new`, so a handle whose recording has not
// finished isn't accepted either.
const ClosureSnapshot* snapshot_of(SEXP x) {
  if (!SnapshotHandle::is_tagged(x, R_NilValue)) return nullptr;
  SEXP kept = R_ExternalPtrProtected(x);
  return TYPEOF(kept) == LISTSXP && CAR(kept) == snapshot_mark() ? SnapshotHandle::get(x) : nullptr;
}

// The snapshot, if it is of one closure and `fn` is a closure to compare with that.
const ClosureSnapshot* snapshot_to_compare(SEXP x, SEXP fn) {
  const ClosureSnapshot* snapshot = snapshot_of(x);
  const bool fits = snapshot != nullptr && snapshot->closures.size() == 1 && is_closure(fn);
  return fits ? snapshot : nullptr;
}

// Empty unless `list` is a short list of closures, each with a name.
std::span<const CapturedClosure> named_closures(SEXP list) {
  // A list of 129 closures is refused as a whole, not cut to 128.
  if (!r_support::is_ordinary(list, VECSXP) || XLENGTH(list) > SNAPSHOT_MAX_CLOSURES) return {};
  const R_xlen_t count = XLENGTH(list);
  SEXP names = r_support::stored_attribute(list, R_NamesSymbol);
  if (!r_support::is_vector_of(names, STRSXP, count)) return {};

  // The span that is returned points into scratch memory of the running routine. `record` copies
  // the elements into the snapshot, which lives longer.
  auto* const captured = r_support::r_scratch<CapturedClosure>(count);
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP name = STRING_ELT(names, i);
    SEXP symbol = name == NA_STRING ? nullptr : symbol_named(name);
    SEXP closure = VECTOR_ELT(list, i);
    // One unusable name or one element that isn't a closure refuses the entire list, so a snapshot
    // never covers only part of what was asked.
    if (symbol == nullptr || !is_closure(closure)) return {};
    captured[i] = {symbol, closure, ClosureParts::of(closure)};
  }
  return {captured, captured + count};
}

// Stops at the first closure that the graph doesn't take, which leaves the snapshot partly filled.
// The caller then has to close it. Running out of memory is reported the same way, so that no C++
// exception passes through R's own frames.
bool record(ClosureSnapshot& snapshot, std::span<const CapturedClosure> closures) {
  try {
    snapshot.closures.assign(closures.begin(), closures.end());
    return std::ranges::all_of(
        closures, [&](const CapturedClosure& one) { return snapshot.graph.add(one.closure); });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Everything whose address the snapshot compares, so that no other object can come to have it.
SEXP objects_to_keep(const ClosureSnapshot& snapshot) {
  r_support::Protect protect;
  const auto nodes = snapshot.graph.nodes();
  SEXP recorded = protect(make_list(std::ssize(nodes), [&](R_xlen_t i) {
    SEXP object = nodes[i].object();
    // Keeping the closure alone would not be enough. If it were given another body or environment,
    // the old one could be freed and its address reused, and a comparison with the recorded
    // address could then succeed by accident.
    return is_closure(object) ? Rf_list3(object, R_ClosureEnv(object), R_ClosureBody(object))
                              : object;
  }));
  return protect.release(Rf_list3(snapshot_mark(), snapshot.env, recorded));
}

SEXP snapshot_new(SEXP list, SEXP env, SnapshotMode mode) {
  const auto closures = named_closures(list);
  if (closures.empty() || !is_environment(env)) return R_NilValue;

  r_support::Protect protect;
  // The handle is made before the C++ object, because an R allocation that fails jumps away and
  // would leak an object that nothing owns yet.
  SEXP handle = protect(SnapshotHandle::make());
  auto* const snapshot = new (std::nothrow) ClosureSnapshot{env, ObjectGraph(mode)};
  if (snapshot == nullptr) Rf_error("snapshot allocation failed");
  // From here the handle owns the snapshot. The raw pointer stays usable below, since passing on
  // the unique_ptr doesn't move the object.
  SnapshotHandle::fill(handle, std::unique_ptr<ClosureSnapshot>(snapshot));
  if (!record(*snapshot, closures)) {
    SnapshotHandle::close(handle);
    return protect.release(R_NilValue);
  }
  R_SetExternalPtrProtected(handle, objects_to_keep(*snapshot));
  return protect.release(handle);
}

}  // namespace

// The lambda may dereference `snapshot` because it is only called after the test for null. The
// bindings are compared before the graph is walked.
bool snapshot_check(SEXP handle) {
  const ClosureSnapshot* snapshot = snapshot_of(handle);
  const auto is_bound = [&](const CapturedClosure& one) { return snapshot->is_bound(one); };
  return snapshot != nullptr && std::ranges::all_of(snapshot->closures, is_bound) &&
         std::ranges::all_of(snapshot->graph.nodes(), &SnapshotNode::unchanged);
}

// Leaves the graph alone and looks at the recorded closures only, so a change deeper down goes
// unnoticed here and is left to `snapshot_check`. It does ask for the debug flag of each closure.
bool snapshot_bindings_unchanged(SEXP handle) {
  const ClosureSnapshot* snapshot = snapshot_of(handle);
  const auto is_unchanged = [&](const CapturedClosure& one) {
    return snapshot->is_bound(one) && is_undebugged(one.closure) &&
           ClosureParts::of(one.closure) == one.parts;
  };
  return snapshot != nullptr && std::ranges::all_of(snapshot->closures, is_unchanged);
}

SEXP C_snap_new(SEXP closures, SEXP env) { return snapshot_new(closures, env, SnapshotMode::Full); }

SEXP C_snap_new_bracket(SEXP closures, SEXP env) {
  // The mode treats the first body specially, so the list must hold exactly one closure. Two
  // closures give R's NULL.
  if (!is_list_of(closures, 1)) return R_NilValue;
  return snapshot_new(closures, env, SnapshotMode::WithoutFirstBody);
}

SEXP C_snap_new_shallow_all(SEXP closures, SEXP env) {
  return snapshot_new(closures, env, SnapshotMode::WithoutBodies);
}

SEXP C_snap_check(SEXP snapshot) { return r_support::r_flag(snapshot_check(snapshot)); }

// The result is the number of closures followed by the number of nodes in the graph, in that
// order.
SEXP C_snap_stats(SEXP handle) {
  const ClosureSnapshot* snapshot = snapshot_of(handle);
  if (snapshot == nullptr) return R_NilValue;
  return r_support::r_integers(std::array{static_cast<int>(snapshot->closures.size()),
                                          static_cast<int>(snapshot->graph.nodes().size())});
}

SEXP C_snap_active(SEXP handle, SEXP fn) {
  const ClosureSnapshot* snapshot = snapshot_to_compare(handle, fn);
  if (snapshot == nullptr) return r_support::r_flag(false);
  const CapturedClosure& captured = snapshot->closures.front();
  // Relies on the first node being that of the snapshot's only closure. A copy of the closure
  // passes when it shares formals, body and environment and has the same attributes, so identity
  // isn't required.
  return r_support::r_flag(snapshot->graph.nodes().front().has_attributes_of(fn) &&
                           (fn == captured.closure || ClosureParts::of(fn) == captured.parts));
}

// Gives the single comparisons in a fixed order: same object, environment, formals, body,
// attributes. The last one only says whether both or neither have attributes, not whether these
// are equal. Without a fitting snapshot the answer is R's NULL, not a row of FALSE.
SEXP C_snap_active_parts(SEXP handle, SEXP fn) {
  const ClosureSnapshot* snapshot = snapshot_to_compare(handle, fn);
  if (snapshot == nullptr) return R_NilValue;
  const CapturedClosure& captured = snapshot->closures.front();
  const ClosureParts parts = ClosureParts::of(fn);
  return r_support::r_flags(std::array{fn == captured.closure, parts.env == captured.parts.env,
                                       parts.formals == captured.parts.formals,
                                       parts.body == captured.parts.body,
                                       ANY_ATTRIB(fn) == ANY_ATTRIB(captured.closure)});
}

}  // namespace quarvel::guards
