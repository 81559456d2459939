// The rows of each group of a key column, with the groups in the order of their first rows.

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/support/memory.h"
#include "core/support/pages.h"
#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/vectors.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/keys.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/snapshots.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/support/poll.h"

namespace quarvel::fast_paths {
namespace {

// Longer columns get no plan. The bound also keeps row numbers and group counts well inside an
// int, which the row vectors are made of.
constexpr R_xlen_t MAX_PLAN_ROWS = 10'000'000;

template <class T>
std::span<T> zeroed_scratch(std::size_t count) {
  const std::span<T> items(r_support::r_scratch<T>(count), count);
  support::advise_huge_pages(items.data(), items.size_bytes());
  // This fill is what makes a new slot read as empty, since EMPTY is 0, and what starts the group
  // sizes at 0.
  std::ranges::fill(items, T{});
  return items;
}

// Numbers positive keys from 0, as they first appear. The table grows with the groups and not with
// the rows, so that it stays in the cache when they are few.
class GroupNumbers {
 public:
  int count() const { return count_; }

  // Keys 7, 3, 7 get the numbers 0, 1, 0. A key of 0 must not come here: it would match an empty
  // slot and answer 0 without being added.
  int number_of(Key key) {
    const Slot& slot = slot_for(key);
    return slot.key == key ? slot.group : add(key);
  }

  // Slots lie in hash order, so the group number decides where each key goes. `keys` needs room
  // for count() values.
  void write_keys(double* keys) const {
    for (const Slot& slot : slots_) {
      if (slot.key != EMPTY) keys[slot.group] = slot.key;
    }
  }

 private:
  static constexpr Key EMPTY = 0;
  static constexpr std::size_t FIRST_SIZE = 1024;

  struct Slot {
    Key key;
    int group;
  };

  // Spreads nearby keys over the low bits, which are all that the mask keeps. Each step can be
  // undone, so two different keys never share a full hash and collide only through the mask. The
  // products wrap, as unsigned arithmetic does.
  static std::uint32_t mix(std::uint32_t x) {
    x = (x ^ (x >> 16)) * 0x7feb352d;
    x = (x ^ (x >> 15)) * 0x846ca68b;
    return x ^ (x >> 16);
  }

  // Gives the slot that holds the key, or the empty one where it belongs. The mask works because
  // the size starts at 1024 and only doubles. The search ends because add() keeps at least half of
  // the slots empty.
  Slot& slot_for(Key key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = mix(key) & mask;
    while (slots_[at].key != key && slots_[at].key != EMPTY) at = (at + 1) & mask;
    return slots_[at];
  }

  int add(Key key) {
    // Growth comes before the lookup, because it moves every slot. With 1024 slots, the 513th key
    // finds count_ at 512 and doubles the table to 2048.
    if (2 * static_cast<std::size_t>(count_) == slots_.size()) grow();
    slot_for(key) = {key, count_};
    return count_++;
  }

  void grow() {
    // The exchange installs the empty table first, so slot_for() searches the new one while the
    // loop walks the old. Group numbers move along unchanged.
    for (const Slot& slot : std::exchange(slots_, zeroed_scratch<Slot>(2 * slots_.size()))) {
      if (slot.key != EMPTY) slot_for(slot.key) = slot;
    }
  }

  std::span<Slot> slots_ = zeroed_scratch<Slot>(FIRST_SIZE);
  int count_ = 0;
};

void prepare_row_vectors(int* const* starts, std::span<const int> sizes) {
  std::vector<support::MutableBytes> blocks;
  // The reserve covers one block for each group, so the pushes below never allocate.
  support::allocating(sizes.size() * sizeof(support::MutableBytes), "the rows of each group",
                      [&] { blocks.reserve(sizes.size()); });
  for (const int size : sizes) blocks.push_back(std::as_writable_bytes(std::span(*starts++, size)));
  support::prepare_pages(blocks);
}

// The groups are counted first, so that each vector is made once, at its exact size.
SEXP rows_by_group(std::span<const int> group_of_row, int group_count) {
  const auto sizes = zeroed_scratch<int>(group_count);
  for (const int group : group_of_row) ++sizes[group];

  r_support::Protect protect;
  // Each entry points to the next free cell of its group's vector, and starts at the first.
  int** const ends = r_support::r_scratch<int*>(group_count);
  SEXP rows = protect(guards::make_list(group_count, [&](R_xlen_t group) {
    SEXP members = Rf_allocVector(INTSXP, sizes[group]);
    ends[group] = INTEGER(members);
    return members;
  }));
  prepare_row_vectors(ends, sizes);
  // Rows are visited in ascending order, so each vector comes out sorted. Group numbers 0, 1, 0
  // give sizes 2 and 1, and then the rows 1, 3 and 2, counted from 1 as R does.
  r_support::for_each_polled(std::ssize(group_of_row), [&](R_xlen_t row) {
    *ends[group_of_row[row]]++ = static_cast<int>(row + 1);
  });
  return protect.release(rows);
}

SEXP key_frame(const GroupNumbers& groups, const TypeAttributes& type, SEXP name) {
  r_support::Protect protect;
  SEXP column = protect(r_columns::owned_adopt_double(Rf_allocVector(REALSXP, groups.count())));
  groups.write_keys(REAL(r_columns::owned_backing(column)));
  Rf_setAttrib(column, r_support::symbol<"stata.storage">(), type.storage);
  Rf_setAttrib(column, R_ClassSymbol, type.classes);

  // R's compact form for row names 1 to n is NA followed by minus n, so three groups give NA, -3.
  const int automatic_row_names[] = {NA_INTEGER, -groups.count()};
  SEXP frame = protect(r_support::r_list({column}));
  Rf_setAttrib(frame, R_NamesSymbol, protect(Rf_ScalarString(name)));
  Rf_setAttrib(frame, R_RowNamesSymbol, protect(r_support::r_integers(automatic_row_names)));
  Rf_setAttrib(frame, R_ClassSymbol, protect(Rf_mkString("data.frame")));
  return protect.release(frame);
}

SEXP new_plan(std::span<const Key> keys, const TypeAttributes& type, SEXP name) {
  r_support::Protect protect;
  GroupNumbers groups;
  int* const group_of_row = INTEGER(protect(r_columns::allocate_to_fill(INTSXP, std::ssize(keys))));
  // Numbering has to finish before the rows and the key frame are made, since both are sized by
  // the final count.
  r_support::for_each_polled(
      std::ssize(keys), [&](R_xlen_t row) { group_of_row[row] = groups.number_of(keys[row]); });

  SEXP env = protect(new_environment());
  SEXP rows = protect(rows_by_group({group_of_row, keys.size()}, groups.count()));
  Rf_defineVar(r_support::symbol<"rows">(), rows, env);
  Rf_defineVar(r_support::symbol<"keys">(), protect(key_frame(groups, type, name)), env);
  Rf_defineVar(r_support::symbol<"order">(), R_NilValue, env);
  // The last element starts as a list with one NULL for each group.
  SEXP plan = r_support::r_list({env, R_NilValue, protect(Rf_allocVector(VECSXP, groups.count()))});
  return protect.release(r_support::with_names(plan, {"groups", "rows", "group_rows"}));
}

// A probe can leave a column shorter than the cells that R holds for it.
bool has_spare_cells(SEXP column) {
  // Only a compact record without an owner is compared. Any other column is reported as having no
  // spare cells.
  const columns::CompactNumeric* const record = r_columns::compact_numeric_of(column);
  return record != nullptr && record->owner == nullptr &&
         r_columns::data_bytes(r_columns::compact_payload(
             r_columns::unwrap_compact_numeric(column))) != record->byte_size();
}

SEXP plan_groups(SEXP column, SEXP name, r_support::Protect& protect) {
  const auto source = KeyColumn::read(column, protect);
  if (!source || source->rows() == 0 || source->rows() > MAX_PLAN_ROWS || !source->may_be_read() ||
      has_spare_cells(column)) {
    return R_NilValue;
  }
  const auto type = TypeAttributes::hold(column, protect);
  const auto keys = source->copy_keys(protect);
  at_group_plan_snapshot();
  // GroupNumbers takes keys from 1 up, so a zero or negative key ends the attempt here.
  if (least_key(keys) < 1) return R_NilValue;

  SEXP plan = protect(new_plan(keys, type, name));
  at_group_plan_validation();
  // The plan was built from a copy of the keys. If the column has changed since the copy was
  // taken, the plan is dropped, even though it is complete.
  return source->may_be_read() && source->still_holds(keys) ? plan : R_NilValue;
}

}  // namespace

SEXP C_quarvel_probe_grouped_bracket_selection(SEXP keys, SEXP name) {
  if (!r_support::is_one_string(name) || LENGTH(STRING_ELT(name, 0)) == 0) return R_NilValue;
  r_support::Protect protect;
  return protect.release(plan_groups(keys, protect(STRING_ELT(name, 0)), protect));
}

}  // namespace quarvel::fast_paths
