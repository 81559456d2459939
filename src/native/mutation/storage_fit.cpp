#include "native/mutation/storage_fit.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/columns/cell_store.h"
#include "native/columns/fitting.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/mutation/arguments.h"
#include "native/mutation/routines.h"

namespace quarvel::mutation {
namespace {

template <class Coding>
typename Coding::Cell missing_cell_for(double x) {
  const stata::MissingCode code = stata::missing_code_of(x);
  if (code == stata::CODE_OTHER_NAN) {
    Rf_error("replacement values cannot contain `NaN` or unsupported missing tags");
  }
  if (Coding::LEGACY && code != stata::CODE_SYSTEM_MISSING) {
    Rf_error("this legacy compact column cannot store extended missing values");
  }
  return Coding::missing_cell(stata::to_cell_missing_code(code));
}

template <class Coding>
typename Coding::Cell number_cell_for(double x) {
  if (!stata::is_representable_as(Coding::KIND, x)) r_columns::refuse_stata_value(Coding::KIND, x);
  return static_cast<typename Coding::Cell>(x);
}

// The one check of a value against a narrow storage, whether the column keeps the cell or only
// the double that the cell would give back.
template <class Coding>
typename Coding::Cell cell_for(double x, stata::TemporalKind temporal) {
  return std::isnan(x) ? missing_cell_for<Coding>(x)
                       : number_cell_for<Coding>(stata::to_stata_units(x, temporal));
}

double canonical_missing(double x) {
  return stata::tagged_na_from_code(stata::to_cell_missing_code(stata::missing_code_of(x)));
}

std::optional<DoubleFault> double_fault(double x, stata::TemporalKind temporal) {
  if (std::isnan(x)) {
    if (stata::missing_code_of(x) == stata::CODE_OTHER_NAN) return DoubleFault::NotANumber;
  } else if (!stata::is_representable_as(stata::NumericKind::Double,
                                         stata::to_stata_units(x, temporal))) {
    return std::isinf(x) ? DoubleFault::Infinite : DoubleFault::OutOfRange;
  }
  return std::nullopt;
}

columns::FitFlags storages_holding(double x, stata::TemporalKind temporal) {
  const std::optional<DoubleFault> fault = double_fault(x, temporal);
  if (fault == DoubleFault::OutOfRange) return 0;
  if (fault) Rf_error("%s", NOT_FINITE_VALUES);
  return std::isnan(x) ? columns::FITS_EVERY_STORAGE
                       : columns::storage_fit_flags(stata::to_stata_units(x, temporal));
}

bool is_judged_numeric(SEXP values) {
  if (TYPEOF(values) == REALSXP) return r_columns::is_dta_double_class(values, true);
  return is_number_vector(values) && !Rf_isObject(values) && !has_dim(values);
}

bool is_known_finite(SEXP values) {
  return r_columns::is_owned_real(values) && r_columns::owned_state(values).finite_double &&
         !r_columns::owned_state(values).exposed;
}

bool all_fit_exactly(stata::NumericKind kind, Numbers numbers) {
  return (kind == stata::NumericKind::Double && stata::all_in_double_range(numbers)) ||
         std::ranges::all_of(numbers, [&](double x) { return fits_exactly(kind, x); });
}

}  // namespace

R_xlen_t encode_cells(const columns::CompactFormat& format, Numbers numbers, std::byte* cells) {
  return visit_coding(format, [&, temporal = format.temporal]<class Coding>(Coding) {
    R_xlen_t missing = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      missing += std::isnan(numbers[i]);
      columns::store_cell(cells, i, cell_for<Coding>(numbers[i], temporal));
    }
    return missing;
  });
}

void compact_cell_fits(const columns::CompactFormat& format, double x) {
  std::byte cell[sizeof(float)];
  encode_cells(format, {&x, 1}, cell);
}

void check_cells_fit(const columns::CompactFormat& format, const NumericValues& values) {
  std::byte cells[BATCH_SIZE * sizeof(float)];
  values.for_each_batch([&](R_xlen_t, Numbers batch) { encode_cells(format, batch, cells); });
}

void check_values_fit_storage(const columns::CompactFormat& format, const NumericValues& values) {
  columns::FitFlags holding = columns::FITS_EVERY_STORAGE;
  values.for_each_batch([&](R_xlen_t, Numbers numbers) {
    for (const double x : numbers) holding &= storages_holding(x, format.temporal);
  });
  if ((holding & columns::fit_flag(format.kind)) == 0)
    r_columns::refuse_stata_values(format.kind, holding);
}

void round_trip_numbers(const columns::CompactFormat& format, Numbers numbers, double* results) {
  visit_coding(format, [&, temporal = format.temporal]<class Coding>(Coding) {
    std::ranges::transform(numbers, results, [&](double x) {
      return decode_cell<Coding>(cell_for<Coding>(x, temporal), temporal);
    });
  });
}

void store_doubles(stata::TemporalKind temporal, Numbers numbers, double* results,
                   support::FunctionRef<void(DoubleFault)> report) {
  if (temporal == stata::TemporalKind::None && stata::all_in_double_range(numbers)) {
    std::ranges::copy(numbers, results);
    return;
  }
  std::ranges::transform(numbers, results, [&](double x) {
    if (const std::optional<DoubleFault> fault = double_fault(x, temporal)) report(*fault);
    return std::isnan(x) ? canonical_missing(x) : x;
  });
}

bool fits_exactly(stata::NumericKind kind, double x) {
  if (std::isnan(x)) return stata::missing_code_of(x) != stata::CODE_OTHER_NAN;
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
  if (kind != stata::NumericKind::Double || !is_known_finite(values)) {
    const auto mode = plan.covers_all() ? ValueMode::PerSelectedRow : ValueMode::PerTargetRow;
    NumericValues(values, plan, mode, protect).for_each_batch([&](R_xlen_t, Numbers numbers) {
      fit = fit && all_fit_exactly(*kind, numbers);
    });
  }
  return protect.release(r_support::r_flag(fit));
}

}  // namespace quarvel::mutation
