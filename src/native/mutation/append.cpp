#include "native/mutation/append.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "native/columns/string_plan.h"
#include "native/guards/grouped_bracket_pins.h"
#include "native/mutation/blank_names.h"
#include "native/mutation/diagnostics.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/routines.h"
#include "native/mutation/selection.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

constexpr R_xlen_t MAX_JOURNALED_ATTRIBUTES = 1'073'741'820;
constexpr std::size_t MAX_BRACKET_ATTRIBUTES = 63;

// A column without a name, or with one that the table has, could not be found by it, and one of
// another length would leave a table whose columns disagree on the rows.
void check_new_column(SEXP data, SEXP names, SEXP name, SEXP column) {
  if (r_columns::string_missing_or_empty(name)) {
    Rf_error("internal column append name is missing or empty");
  }
  const SEXP* const first = STRING_PTR_RO(names);
  const std::string_view text = r_support::text_of(name);
  if (std::any_of(first, first + XLENGTH(names),
                  [&](SEXP old) { return r_support::text_of(old) == text; })) {
    Rf_error("internal column append name is already a column's name");
  }
  const std::optional<R_xlen_t> rows =
      XLENGTH(data) > 0 ? Rf_xlength(VECTOR_ELT(data, 0)) : stored_row_count(data);
  if (rows && Rf_xlength(column) != *rows) {
    Rf_error("internal column append column differs in length from the table");
  }
}

bool can_grow_names(SEXP names) {
  return !ALTREP(names) && !ANY_ATTRIB(names) && R_isResizable(names) &&
         R_maxLength(names) > XLENGTH(names) && !MAYBE_SHARED(names);
}

// One append, and what it takes to undo it. Everything is held on the protection stack: a list
// would count as one more reference to the names, and they could never grow in place again.
//
// Undoing allocates nothing, since it runs where a failure would leave the table half changed: the
// table's attributes keep their cells throughout, and the names are swapped for blanks, made
// beforehand, where a removal would take a cell away. Only R 4.6 takes the names off a vector that
// it resizes, so there a table that has grown needs one cell again for its names, which then come
// last, as after an append that succeeds.
class AppendJournal {
 public:
  AppendJournal(SEXP table, SEXP names, r_support::Protect& protect)
      : table_(table),
        names_(protect(names)),
        grown_names_(names),
        old_blanks_(protect(make_blank_names(XLENGTH(table)))),
        new_blanks_(protect(make_blank_names(XLENGTH(table) + 1))),
        old_count_(XLENGTH(table)),
        names_in_place_(can_grow_names(names)) {
    if (!names_in_place_) {
      grown_names_ =
          protect(resizable_strings(names, std::max(R_maxLength(table), old_count_ + 1)));
      R_resizeVector(grown_names_, old_count_ + 1);
    }
  }

  // Runs finish() once the column and its name are in, as part of what is undone on failure.
  void append(SEXP name, SEXP column, r_support::Protect& protect,
              support::FunctionRef<void()> finish) {
    record_attributes(protect);
    at_append_start();
    check_unchanged();
    at_append_stage(AppendStage::Opened);
    check_unchanged();
    r_support::unwind_protect(
        [&] {
          apply(name, column);
          finish();
        },
        [&](bool jumped) {
          if (jumped) roll_back();
        });
  }

  // Whether the table has the attributes that it began with, but for its grown names.
  bool attributes_intact() const {
    if (attributes_.size() > MAX_BRACKET_ATTRIBUTES) return false;
    std::bitset<MAX_BRACKET_ATTRIBUTES> met;
    const auto is_journaled = [&](SEXP tag, SEXP value) {
      const auto entry = std::ranges::find(attributes_, tag, &Attribute::tag);
      const auto index = static_cast<std::size_t>(entry - attributes_.begin());
      if (entry == attributes_.end() || met[index]) return false;
      met.set(index);
      return value == (tag == R_NamesSymbol ? grown_names_ : entry->value);
    };
    return r_support::all_attributes(table_, is_journaled) && met.count() == attributes_.size();
  }

 private:
  struct Attribute {
    SEXP tag;
    SEXP value;
  };

  void record_attributes(r_support::Protect& protect) {
    const R_xlen_t count = R_getAttribCount(table_);
    if (count > MAX_JOURNALED_ATTRIBUTES) Rf_error("too many column append attributes");
    Attribute* const entries = r_support::r_scratch<Attribute>(count);
    R_xlen_t filled = 0;
    r_support::all_attributes(table_, [&](SEXP tag, SEXP value) {
      if (filled == count) Rf_error("column append attributes changed while preparing journal");
      entries[filled++] = {tag, protect(value)};
      return true;
    });
    attributes_ = {entries, entries + filled};
  }

  void check_unchanged() const {
    if (XLENGTH(table_) != old_count_ || physical_names(table_) != names_ ||
        XLENGTH(names_) != old_count_ || !can_grow_columns(table_, names_, old_count_ + 1)) {
      Rf_error("column append target changed while preparing names");
    }
    if (names_in_place_ && MAYBE_SHARED(names_)) {
      Rf_error("column append names became shared while preparing names");
    }
  }

  void apply(SEXP name, SEXP column) const {
    // The table lets go of its names, which can then grow in place.
    Rf_setAttrib(table_, R_NamesSymbol, old_blanks_);
    fail_if_injected_at(AppendStage::Opened);

    R_resizeVector(grown_names_, old_count_ + 1);
    SET_STRING_ELT(grown_names_, old_count_, name);
    R_resizeVector(table_, old_count_ + 1);
    SET_VECTOR_ELT(table_, old_count_, column);
    Rf_setAttrib(table_, R_NamesSymbol, new_blanks_);
    at_append_stage(AppendStage::Resized);
    fail_if_injected_at(AppendStage::Resized);

    Rf_setAttrib(table_, R_NamesSymbol, grown_names_);
    fail_if_injected_at(AppendStage::Named);
    at_append_stage(AppendStage::Marking);
    after_append_names();
  }

  // Each attribute that was there gets its value back in its own cell, and the others come off,
  // so that none is ever missing and each keeps its place.
  void roll_back() const {
    remove_added_attributes();
    const R_xlen_t count = XLENGTH(table_);
    if (r_support::stored_attribute(table_, R_NamesSymbol) != R_NilValue && count >= old_count_) {
      // Blanks of the table's length, so that its names can shrink and its own stay unshared.
      Rf_setAttrib(table_, R_NamesSymbol, count == old_count_ ? old_blanks_ : new_blanks_);
    }
    R_resizeVector(table_, old_count_);
    if (names_in_place_) R_resizeVector(names_, old_count_);
    for (const Attribute& entry : attributes_) {
      if (r_support::stored_attribute(table_, entry.tag) != entry.value) {
        Rf_setAttrib(table_, entry.tag, entry.value);
      }
    }
  }

  void remove_added_attributes() const {
    for (SEXP tag = added_attribute(); tag != R_NilValue; tag = added_attribute()) {
      Rf_setAttrib(table_, tag, R_NilValue);
    }
  }

  // The tag of an attribute that the append added, as marking the table may, or R's NULL.
  SEXP added_attribute() const {
    SEXP added = R_NilValue;
    r_support::all_attributes(table_, [&](SEXP tag, SEXP) {
      if (std::ranges::find(attributes_, tag, &Attribute::tag) != attributes_.end()) return true;
      added = tag;
      return false;
    });
    return added;
  }

  SEXP table_;
  SEXP names_;
  SEXP grown_names_;
  SEXP old_blanks_;
  SEXP new_blanks_;
  std::span<const Attribute> attributes_;
  R_xlen_t old_count_;
  bool names_in_place_;
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<AppendJournal>);

// Runs begin() once it is known that there is room, and finish(journal) after the append itself.
template <class Begin, class Finish>
bool append_column_in_place(SEXP data, SEXP name, SEXP column, Begin begin, Finish finish) {
  if (TYPEOF(data) != VECSXP || is_data_table(data) || !r_support::is_vector_of(name, STRSXP, 1)) {
    Rf_error("invalid column append");
  }
  r_support::Protect protect;
  SEXP new_name = protect(STRING_ELT(name, 0));
  SEXP names = physical_names(data);
  if (!r_support::is_vector_of(names, STRSXP, XLENGTH(data)))
    Rf_error("invalid column append names");
  if (!can_grow_columns(data, names, XLENGTH(data) + 1)) return protect.release(false);
  check_new_column(data, names, new_name, column);

  AppendJournal journal(data, names, protect);
  begin();
  journal.append(new_name, column, protect, [&] { finish(journal); });
  return protect.release(true);
}

bool can_keep_reference(const AppendJournal& journal, SEXP data, SEXP state, SEXP classes) {
  return journal.attributes_intact() &&
         r_support::stored_attribute(data, R_ClassSymbol) == classes &&
         is_plain_reference_class(classes) && NO_REFERENCES(state) && is_owner(state, data) &&
         guards::grouped_bracket_pins_unchanged();
}

}  // namespace

bool append_data_column(SEXP data, SEXP name, SEXP column) {
  return append_column_in_place(
      data, name, column, [] {}, [](const AppendJournal&) {});
}

bool append_reference_column(SEXP data, SEXP name, SEXP column, SEXP state, SEXP classes) {
  if (!is_reference_mark(state, classes)) Rf_error("invalid append reference state");
  const auto mark = [&](const AppendJournal&) {
    fail_if_injected_at(AppendStage::Marking);
    mark_reference_data(data, state, classes);
  };
  return append_column_in_place(
      data, name, column, [] {}, mark);
}

BracketAppend append_bracket_column(SEXP data, SEXP name, SEXP column, SEXP state, SEXP classes) {
  if (!is_reference_mark(state, classes)) Rf_error("invalid bracket append reference state");
  BracketAppend outcome = BracketAppend::NoRoom;
  const auto bind = [&] { bind_owner(state, data); };
  const auto mark = [&](const AppendJournal& journal) {
    outcome = BracketAppend::NeedsMarking;
    if (!can_keep_reference(journal, data, state, classes)) return;
    fail_if_injected_at(AppendStage::Marking);
    set_reference_attributes(data, state, classes);
    outcome = BracketAppend::Marked;
  };
  append_column_in_place(data, name, column, bind, mark);
  return outcome;
}

SEXP C_quarvel_append_data_column(SEXP data, SEXP name, SEXP column) {
  return r_support::r_flag(append_data_column(data, name, column));
}

}  // namespace quarvel::mutation
