/*
 * Numbers bound for a column with a Stata storage are judged and converted here. StorageStaging
 * takes its values in batches: check() keeps only the storages that hold every value, while
 * encode() and decode() convert a batch at once and turn to check() after a misfit, so that the
 * refusal can name a storage. The single-number functions put the same questions to one value. The
 * routine for R reports a fit as a flag, or NULL for what it does not judge.
 */
#include "native/mutation/storage_fit.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/columns/cell_store.h"
#include "core/stata/cell_encoding.h"
#include "native/columns/fitting.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/mutation/arguments.h"
#include "native/mutation/routines.h"

namespace quarvel::mutation {
namespace {

constexpr const char* LEGACY_EXTENDED_MISSING =
    "this legacy compact column cannot store extended missing values";

// Calls body(Coding{}, units) in the column's coding, with its own units.
template <class Body>
decltype(auto) visit_encoding(const columns::CompactFormat& format, Body&& body) {
  // Coding and units are both settled before the body runs, so a loop inside it works with a fixed
  // cell type and never looks at the format again.
  return visit_coding(format, [&]<class Coding>(Coding coding) {
    return stata::visit_stata_units(format.temporal,
                                    [&](auto units) { return body(coding, units); });
  });
}

double canonical_missing(double x) {
  // Going through the missing code and back leaves one bit pattern per code, whatever other bits
  // the NaN carried. decode() has refused plain NaN before this.
  return stata::tagged_na_from_code(stata::to_cell_missing_code(stata::missing_code_of(x)));
}

// Whether a double column holds x: any missing value but NaN, or a number in Stata's range.
bool double_holds(double x, stata::TemporalKind temporal) {
  // R's NA is itself a NaN, so isnan() is true of both and only the missing code tells them apart.
  if (std::isnan(x)) return stata::missing_code_of(x) != stata::CODE_OTHER_NAN;
  return stata::is_representable_as(stata::NumericKind::Double, stata::to_stata_units(x, temporal));
}

// The storages that hold x. Raises for what no storage holds that is not a number.
columns::FitFlags storages_holding(const columns::CompactFormat& format, double x) {
  if (std::isnan(x)) {
    const stata::MissingCode code = stata::missing_code_of(x);
    if (code == stata::CODE_OTHER_NAN) Rf_error("%s", r_columns::NOT_FINITE);
    if (format.legacy() && code != stata::CODE_SYSTEM_MISSING)
      Rf_error("%s", LEGACY_EXTENDED_MISSING);
    // A missing value rules out no storage, so it leaves the intersection in check() as it was.
    return columns::FITS_EVERY_STORAGE;
  }
  if (std::isinf(x)) Rf_error("%s", r_columns::NOT_FINITE);
  // The range is judged in Stata's units, since those are what the cell stores. A number beyond
  // even double's range gives no flags instead of raising, which empties the intersection in
  // check().
  const double units = stata::to_stata_units(x, format.temporal);
  return stata::is_representable_as(stata::NumericKind::Double, units)
             ? columns::storage_fit_flags(units)
             : 0;
}

bool is_judged_numeric(SEXP values) {
  if (TYPEOF(values) == REALSXP) return r_columns::is_dta_double_class(values, true);
  return is_number_vector(values) && !Rf_isObject(values) && !has_dim(values);
}

bool is_known_finite(SEXP values) {
  // The finite flag counts only while the column is not exposed.
  return r_columns::is_owned_real(values) && r_columns::owned_state(values).finite_double &&
         !r_columns::owned_state(values).exposed;
}

bool all_fit_exactly(stata::NumericKind kind, Numbers numbers) {
  // A failed range test is no verdict on the batch: each number is then judged alone, where
  // missing values other than NaN pass.
  return (kind == stata::NumericKind::Double && stata::all_in_double_range(numbers)) ||
         std::ranges::all_of(numbers, [&](double x) { return fits_exactly(kind, x); });
}

}  // namespace

void StorageStaging::check() const {
  // Each value strikes out the storages that cannot hold it. For a byte column given 5 and 1000,
  // the 5 leaves byte in and the 1000 removes it, as byte ends at 100, so the refusal is given
  // only wider storages to name.
  columns::FitFlags holding = columns::FITS_EVERY_STORAGE;
  values_.for_each_batch([&](R_xlen_t, Numbers numbers) {
    for (const double x : numbers) holding &= storages_holding(format_, x);
  });
  if ((holding & columns::fit_flag(format_.kind)) == 0)
    r_columns::refuse_stata_values(format_.kind, holding);
}

// Only all the values tell which storage to name, so the refusal looks at every one of them.
void StorageStaging::refuse() const {
  // check() returns if its own tests find no misfit. The general error after it keeps the promise
  // that this function does not return.
  check();
  Rf_error("%s", r_columns::NO_STORAGE_FITS);
}

R_xlen_t StorageStaging::encode(Numbers batch, std::byte* cells) const {
  return visit_encoding(format_, [&]<class Coding>(Coding, auto units) {
    // The buffer must be aligned for the coding's cells and have room for one per number. Misfits
    // are counted over the whole batch, so after a refusal the contents of the buffer mean
    // nothing.
    const stata::EncodedCells found =
        stata::encode_cells<Coding>(batch, reinterpret_cast<typename Coding::Cell*>(cells), units);
    if (found.misfits != 0) refuse();
    return static_cast<R_xlen_t>(found.missing);
  });
}

void StorageStaging::decode(Numbers batch, double* results) const {
  const stata::TemporalKind temporal = format_.temporal;
  if (is_compact(format_.kind)) {
    return visit_encoding(format_, [&]<class Coding>(Coding, auto units) {
      Batch<typename Coding::Cell> cells;
      // Encoding and decoding again gives the numbers the rounding of the storage: 0.1 in a float
      // column comes back as about 0.100000001. The results are not touched until the whole batch
      // is known to fit.
      if (stata::encode_cells<Coding>(batch, cells.data(), units).misfits != 0) refuse();
      std::transform(cells.begin(), cells.begin() + batch.size(), results,
                     [&](auto cell) { return decode_cell<Coding>(cell, temporal); });
    });
  }
  // The bulk test sees the numbers in R's units, so it can speak only for a column without a
  // temporal kind.
  if (temporal == stata::TemporalKind::None && stata::all_in_double_range(batch)) {
    std::ranges::copy(batch, results);
    return;
  }
  std::ranges::transform(batch, results, [&](double x) {
    if (!double_holds(x, temporal)) refuse();
    return std::isnan(x) ? canonical_missing(x) : x;
  });
}

bool stages_through_storage(const std::optional<columns::CompactFormat>& declared, SEXP values) {
  return declared && is_number_vector(values);
}

void compact_cell_fits(const columns::CompactFormat& format, double x) {
  visit_encoding(format, [&]<class Coding>(Coding, auto units) {
    // The work of finding the storages that would do is left to the failure path. There
    // storages_holding() may raise first, with its own message for an infinity, a NaN or a legacy
    // column's extended missing value.
    if (!stata::encode_cell<Coding>(x, units)) {
      r_columns::refuse_stata_values(format.kind, storages_holding(format, x));
    }
  });
}

void encode_system_missing(const columns::CompactFormat& format, std::byte* cell) {
  visit_coding(format, [&]<class Coding>(Coding) {
    // The index is 0 because the pointer is to the cell itself, not to the start of a column.
    columns::store_cell(cell, 0, Coding::missing_cell(stata::SYSTEM_MISSING));
  });
}

bool fits_exactly(stata::NumericKind kind, double x) {
  if (std::isnan(x)) return stata::missing_code_of(x) != stata::CODE_OTHER_NAN;
  // Being in float's range is not enough: 0.5 survives the cast, but 0.1 and 16777217 come back
  // changed. The range is tested first because casting a double beyond float's range is undefined.
  return stata::is_representable_as(kind, x) &&
         (kind != stata::NumericKind::Float || static_cast<float>(x) == x);
}

SEXP C_quarvel_replacement_fits(SEXP values, SEXP rows, SEXP use_rows, SEXP storage) {
  if (!is_judged_numeric(values)) return R_NilValue;
  const std::optional<stata::NumericKind> kind =
      stata::numeric_kind_from_code(Rf_asInteger(storage));
  if (!kind) return R_NilValue;

  r_support::Protect protect;
  const RowPlan plan(Rf_asLogical(use_rows) == TRUE ? rows : R_NilValue, XLENGTH(values), protect);
  bool fit = true;
  // Doubles already known to be finite are not read at all for a Double target.
  if (kind != stata::NumericKind::Double || !is_known_finite(values)) {
    const ValueMode mode = choose_value_mode(values, plan);
    NumericValues(values, plan, mode, protect).for_each_batch([&](R_xlen_t, Numbers numbers) {
      // After the first misfit the later batches are still read, but no longer judged.
      fit = fit && all_fit_exactly(*kind, numbers);
    });
  }
  return protect.release(r_support::r_flag(fit));
}

}  // namespace quarvel::mutation
