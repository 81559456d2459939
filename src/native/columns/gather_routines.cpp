// Joins and reorderings that keep columns in their storage.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/columns/gather.h"
#include "native/columns/cell_reader.h"
#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"
#include "native/columns/vectors.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

// `x_rows` or `y_rows`: 1-based rows of a source, and NA for none.
class RowVector {
 public:
  // The reader may depend on objects held by `protect`, so a RowVector must not outlive it.
  RowVector(SEXP rows, const char* name, R_xlen_t source_length, r_support::Protect& protect)
      : name_(name), source_length_(static_cast<double>(source_length)) {
    if (!is_integer_or_double(rows)) Rf_error("`%s` must be an integer or double vector", name);
    reader_ = open_numeric_reader(rows, XLENGTH(rows), protect);
  }

  // 0-based, or NO_ROW.
  std::int64_t at(R_xlen_t i) const {
    const double row = read_numeric_value(reader_, i);
    // The range test comes first because casting a double beyond the integer's range is undefined.
    // NaN fails it too. With 5 source rows, 3 gives 2, while 0, 6 and 2.5 raise and NA gives
    // NO_ROW.
    if (row >= 1 && row <= source_length_) {
      const auto whole = static_cast<std::int64_t>(row);
      if (static_cast<double>(whole) == row) return whole - 1;
    }
    if (!std::isnan(row)) Rf_error("`%s` contains an invalid row index", name_);
    return columns::NO_ROW;
  }

 private:
  NumericCellReader reader_;
  const char* name_;
  double source_length_;
};

// Leaves out legacy(), which the callers compare apart: a difference there declines the gather
// instead of raising.
bool same_storage(const columns::CompactFormat& x, const columns::CompactFormat& y) {
  return x.kind == y.kind && x.temporal == y.temporal;
}

// One column

columns::CompactNumeric required_compact(const std::optional<columns::CompactNumeric>& column,
                                         const char* name) {
  if (!column) Rf_error("internal numeric gather requires compact `%s` storage", name);
  return *column;
}

// Names come from x alone. A row taken from y, or from nowhere, keeps the empty string with which
// R fills a new character vector.
void copy_picked_names(SEXP from, std::span<const std::int64_t> picks, SEXP to, R_xlen_t position) {
  for (const std::int64_t pick : picks) {
    if (pick >= 0 && pick < XLENGTH(from)) SET_STRING_ELT(to, position, STRING_ELT(from, pick));
    ++position;
  }
}

// Gathers one column block by block through a fixed buffer, so the picks need no memory that grows
// with the length. The plan is carried through all blocks, and its missing count is read after the
// last.
SEXP gather_one(columns::CompactGatherPlan plan, SEXP x_names, SEXP x_rows, SEXP y_rows,
                bool paired, r_support::Protect& protect) {
  const R_xlen_t length = Rf_xlength(x_rows);
  SEXP payload = protect(
      allocate_compact_cells(length, plan.x.kind, "compact Stata numeric gather is too long"));
  plan.output = static_cast<std::byte*>(writable_data(payload));
  const RowVector from_x(x_rows, "x_rows", plan.x.length, protect);
  std::optional<RowVector> from_y;
  if (paired) from_y.emplace(y_rows, "y_rows", plan.y.length, protect);
  SEXP names = x_names == R_NilValue ? R_NilValue : protect(Rf_allocVector(STRSXP, length));

  std::array<std::int64_t, REGION_LENGTH> buffer;
  for (R_xlen_t begin = 0; begin < length; begin += REGION_LENGTH) {
    r_support::poll_at(begin);
    // The last block may be shorter: if 10 rows remain, the span covers just 10 picks of the
    // buffer.
    const std::span picks(buffer.data(), std::min(REGION_LENGTH, length - begin));
    for (R_xlen_t i = begin; std::int64_t & pick : picks) {
      pick = from_x.at(i);
      // x has precedence, and y_rows is consulted only where x_rows names no row.
      if (pick == columns::NO_ROW && from_y) pick = columns::pick_from_y(from_y->at(i));
      ++i;
    }
    columns::gather_compact_column(plan, picks, begin);
    if (names != R_NilValue) copy_picked_names(x_names, picks, names, begin);
  }
  SEXP result = protect(wrap_compact_numeric(payload, length, plan.x, plan.missing));
  if (names != R_NilValue) Rf_setAttrib(result, R_NamesSymbol, names);
  return result;
}

// Many columns

// The columns of `xs` or `ys`. Reading one, or the rows, may run R code that materialises or
// replaces another, so whatever a plan points into is held here.
class GatherSide {
 public:
  // Each column takes two neighbouring slots, itself and its backing: column 3 uses slots 6 and 7.
  // When `ys` is R's NULL its length is 0, so the side holds nothing.
  GatherSide(SEXP columns, const char* name, r_support::Protect& protect)
      : held_(protect(Rf_allocVector(VECSXP, Rf_xlength(columns) * SLOT_COUNT))),
        protect_(protect),
        name_(name) {
    for (R_xlen_t j = 0; j < Rf_xlength(columns); ++j) {
      hold(j, COLUMN, VECTOR_ELT(columns, j));
      hold_backing(j);
    }
  }

  SEXP column(R_xlen_t j) const { return held(j, COLUMN); }

  bool has_shape(R_xlen_t j) const {
    return r_support::stored_attribute(column(j), R_NamesSymbol) != R_NilValue ||
           r_support::stored_attribute(column(j), R_DimSymbol) != R_NilValue;
  }

  // Prefers the backing held from the start, so that a column materialised in the meantime still
  // yields the same cells. Without a compact backing it reads the column as it is now.
  columns::CompactNumeric plan_source(R_xlen_t j) const {
    if (const columns::CompactNumeric* const retained = compact_numeric_of(held(j, BACKING))) {
      return *retained;
    }
    const columns::CompactNumeric source = current_source(column(j));
    // Asking for the data pointer may have materialised the column, so the backing listed earlier
    // may not be what the source points into.
    hold_backing(j);
    return source;
  }

  // R would otherwise count the columns as shared for good.
  void release() const {
    for (R_xlen_t i = 0; i < XLENGTH(held_); ++i) SET_VECTOR_ELT(held_, i, R_NilValue);
  }

 private:
  enum Slot { COLUMN, BACKING, SLOT_COUNT };

  SEXP held(R_xlen_t j, Slot slot) const { return VECTOR_ELT(held_, j * SLOT_COUNT + slot); }
  void hold(R_xlen_t j, Slot slot, SEXP x) const {
    SET_VECTOR_ELT(held_, j * SLOT_COUNT + slot, x);
  }
  void hold_backing(R_xlen_t j) const { hold(j, BACKING, listed_backing(column(j), protect_)); }

  columns::CompactNumeric current_source(SEXP x) const {
    if (const columns::CompactNumeric* const record = compact_numeric_of(x)) return *record;
    if (TYPEOF(x) != REALSXP) {
      Rf_error("internal column gather requires compact or double `%s` storage", name_);
    }
    const R_xlen_t length = XLENGTH(x);
    // A plain double vector is described as cells of kind Double, so one engine call can serve
    // both forms. The const_cast only suits the field's type: these cells are a source and are not
    // written.
    return {{stata::NumericKind::Double},
            static_cast<std::byte*>(const_cast<void*>(DATAPTR_RO(x))),
            length};
  }

  SEXP held_;
  r_support::Protect& protect_;  // for what the list must not hold
  const char* name_;
};

std::span<std::int32_t> row_indices(SEXP rows, const char* name, R_xlen_t source_length,
                                    r_support::Protect& protect) {
  // Keeps every 0-based row within 32 bits, so the cast below loses nothing.
  if (source_length > R_LEN_T_MAX) Rf_error("compact numeric gather source is too long");
  const RowVector vector(rows, name, source_length, protect);
  const R_xlen_t length = XLENGTH(rows);
  auto* const indices = r_support::r_scratch<std::int32_t>(length);
  r_support::for_each_polled(
      length, [&](R_xlen_t i) { indices[i] = static_cast<std::int32_t>(vector.at(i)); });
  return {indices, static_cast<std::size_t>(length)};
}

// Gathers many columns with one set of picks. The calls go in order: construct, read_rows(),
// plan() for each column, then run(). The plans hold raw pointers into sources and results, so the
// sides keep the sources, and the caller must keep the results protected until run() is done.
class ColumnGather {
 public:
  // Takes the lengths from the first columns, so there must be at least one. The lengths also rely
  // on the sides being declared, and so initialised, before them.
  ColumnGather(SEXP xs, SEXP ys, r_support::Protect& protect)
      : xs_(xs, "x", protect),
        ys_(ys, "y", protect),
        paired_(ys != R_NilValue),
        plans_(r_support::r_scratch<columns::CompactGatherPlan>(XLENGTH(xs))),
        missing_counts_(r_support::r_scratch<std::int64_t*>(XLENGTH(xs))),
        x_length_(xs_.plan_source(0).length),
        y_length_(paired_ ? ys_.plan_source(0).length : 0) {}

  void read_rows(SEXP x_rows, SEXP y_rows, r_support::Protect& protect) {
    // Without equal lengths the merge below would stop at the shorter vector and leave the
    // remaining picks unmerged.
    if (paired_ && Rf_xlength(x_rows) != Rf_xlength(y_rows)) {
      Rf_error("internal column gather row vectors differ in length");
    }
    if (!paired_ && y_rows != R_NilValue) {
      Rf_error("internal column gather received `y_rows` without `y`");
    }
    picks_ = row_indices(x_rows, "x_rows", x_length_, protect);
    if (!paired_) return;
    // Merges y into the picks of x in place. Rows 2, NA of x with rows 1, 3 of y give pick 1 from
    // x and then row 2 of y, both 0-based.
    std::ranges::transform(
        picks_, row_indices(y_rows, "y_rows", y_length_, protect), picks_.begin(),
        [](auto x, auto y) { return x == columns::NO_ROW ? columns::pick_from_y(y) : x; });
  }

  // The unfilled result of column j, or R's NULL if it is declined.
  SEXP plan(R_xlen_t j) {
    const columns::CompactNumeric x = consistent_source(xs_, j, x_length_);
    // Without `ys`, y repeats x, so the comparisons below hold trivially.
    const columns::CompactNumeric y = paired_ ? consistent_source(ys_, j, y_length_) : x;
    if (!same_storage(x, y)) Rf_error("internal column gather requires matching storage");
    // Names, dimensions or differing legacy() values are no error: the column is declined and
    // never reaches the engine.
    if (xs_.has_shape(j) || (paired_ && ys_.has_shape(j)) || x.legacy() != y.legacy()) {
      return R_NilValue;
    }
    r_support::Protect protect;
    SEXP result = protect(new_result(x));
    SHALLOW_DUPLICATE_ATTRIB(result, xs_.column(j));
    columns::CompactNumeric* const record = compact_numeric_of(result);
    auto* const output = record ? record->cells : static_cast<std::byte*>(writable_data(result));
    // The result is wrapped with a missing count of 0, and this address lets run() store the real
    // one. Doubles have no record, hence the null pointer.
    missing_counts_[planned_] = record ? &record->missing : nullptr;
    // planned_ counts accepted columns only, so the plans lie without gaps even when some columns
    // are declined.
    plans_[planned_++] = {x, y, output};
    return protect.release(result);
  }

  void run() {
    R_CheckUserInterrupt();
    r_support::call_engine([&] { columns::gather_compact_columns({plans_, planned_}, picks_); });
    for (std::size_t i = 0; i < planned_; ++i) {
      if (missing_counts_[i] != nullptr) *missing_counts_[i] = plans_[i].missing;
    }
    // Only now may the sources go, as the engine has finished reading them. It also has to precede
    // the interrupt check, which may jump out of this function.
    xs_.release();
    ys_.release();
    R_CheckUserInterrupt();
  }

 private:
  static columns::CompactNumeric consistent_source(const GatherSide& side, R_xlen_t j,
                                                   R_xlen_t length) {
    const columns::CompactNumeric source = side.plan_source(j);
    // The picks were checked against the first column's length alone, so a shorter column could be
    // read past its end.
    if (source.length != length) Rf_error("internal column gather received inconsistent storage");
    return source;
  }

  SEXP new_result(const columns::CompactFormat& format) const {
    const R_xlen_t length = std::ssize(picks_);
    // Double storage has no compact form, so the result starts as an ordinary vector that the
    // calling routine adopts after the gather.
    if (!is_compact(format.kind)) return allocate_to_fill(REALSXP, length);
    SEXP payload = allocate_compact_cells(length, format.kind, "Stata numeric gather is too long");
    return wrap_compact_numeric(payload, length, format, 0);
  }

  GatherSide xs_;
  GatherSide ys_;
  bool paired_;
  columns::CompactGatherPlan* plans_;
  std::int64_t** missing_counts_;  // in the record of each plan's result; null for doubles
  std::size_t planned_ = 0;
  R_xlen_t x_length_;
  R_xlen_t y_length_;
  std::span<std::int32_t> picks_;
};

}  // namespace

SEXP C_quarvel_gather_numeric(SEXP x, SEXP y, SEXP x_rows, SEXP y_rows) {
  return r_support::with_protection([&](r_support::Protect& protect) {
    const bool paired = y != R_NilValue;
    columns::CompactGatherPlan plan;
    // Pinned through `protect`, because reading the row vectors later may run R code while the
    // plan still points into the cells.
    plan.x = required_compact(pin_compact_numeric(x, protect), "x");
    if (paired) {
      plan.y = required_compact(pin_compact_numeric(y, protect), "y");
      if (!same_storage(plan.x, plan.y)) {
        Rf_error("internal numeric gather requires matching storage");
      }
      if (plan.x.legacy() != plan.y.legacy()) return R_NilValue;
      if (Rf_xlength(x_rows) != Rf_xlength(y_rows)) {
        Rf_error("internal numeric gather row vectors differ in length");
      }
    } else if (y_rows != R_NilValue) {
      Rf_error("internal numeric gather received `y_rows` without `y`");
    }
    SEXP names = protect(Rf_getAttrib(x, R_NamesSymbol));
    return gather_one(plan, names, x_rows, y_rows, paired, protect);
  });
}

SEXP C_quarvel_gather_numeric_columns(SEXP xs, SEXP ys, SEXP x_rows, SEXP y_rows) {
  // Equal lengths let one index serve both lists.
  if (TYPEOF(xs) != VECSXP ||
      (ys != R_NilValue && !r_support::is_vector_of(ys, VECSXP, XLENGTH(xs)))) {
    Rf_error("internal column gather requires matching lists");
  }
  r_support::Protect protect;
  const R_xlen_t count = XLENGTH(xs);
  SEXP results = protect(Rf_allocVector(VECSXP, count));
  // ColumnGather reads column 0 of its lists, so empty ones must return before it is made.
  if (count == 0) return protect.release(results);

  ColumnGather gather(xs, ys, protect);
  gather.read_rows(x_rows, y_rows, protect);
  // Storing each result at once keeps it protected while the next is allocated.
  for (R_xlen_t j = 0; j < count; ++j) SET_VECTOR_ELT(results, j, gather.plan(j));
  gather.run();
  for (R_xlen_t j = 0; j < count; ++j) {
    SEXP result = VECTOR_ELT(results, j);
    // Comes after run(), which writes through the pointers taken in plan(). Declined columns stay
    // R's NULL, and compact results are ALTREP already, so only plain doubles are adopted.
    if (result != R_NilValue && !ALTREP(result)) SET_VECTOR_ELT(results, j, owned_adopt(result));
  }
  return protect.release(results);
}

}  // namespace quarvel::r_columns
