/*
 * Builds compact Stata numeric columns from R doubles and refuses values that the requested
 * storage cannot hold. The constructor checks its arguments, allocates the cells and encodes x
 * region by region, while an Oddities object gathers missing values and misfits. Most refusals
 * wait until all of x is read, so that the storage suggested suits every misfit and not just the
 * first.
 */
#include "native/columns/fitting.h"

#include <cmath>
#include <span>

#include "core/stata/cell_encoding.h"
#include "native/columns/compact.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

constexpr const char* INVALID_STORAGE = "invalid compact Stata numeric storage type";

[[noreturn]] void refuse_non_finite() { Rf_error("%s", NOT_FINITE); }

// What a constructor has seen of the elements that are neither numbers of its storage nor missing
// values. Missing values fit every storage that it might suggest.
class Oddities {
 public:
  void note(const stata::EncodedCells& found, stata::NumericKind kind,
            std::span<const double> values) {
    missing_ += static_cast<std::int64_t>(found.missing);
    // A region is scanned a second time only if the encoder met a misfit in it.
    if (found.misfits == 0) return;
    for (const double x : values) {
      if (std::isnan(x)) {
        note_nan(x);
      } else if (!stata::is_representable_as(kind, x)) {
        note_misfit(x);
      }
    }
  }

  std::int64_t missing() const { return missing_; }

  // The order decides which error wins: infinities first, as no storage takes them, then numbers
  // that need another storage, and invalid tags last.
  void raise_any(stata::NumericKind requested) const {
    if (infinite_) refuse_non_finite();
    if ((flags_ & columns::fit_flag(requested)) == 0) refuse_stata_values(requested, flags_);
    if (invalid_tag_) {
      Rf_error("compact Stata numerics accept only system missing and `.a` through `.z`");
    }
  }

 private:
  void note_nan(double x) {
    if (stata::missing_code_of(x) != stata::CODE_OTHER_NAN) return;
    // A NaN without a tag raises at once, whereas a bad tag is only remembered, so that
    // raise_any() can report misfits before it.
    if (!stata::is_tagged_na(x)) refuse_non_finite();
    invalid_tag_ = true;
  }

  void note_misfit(double x) {
    infinite_ |= std::isinf(x);
    // The intersection keeps the storages that hold every misfit so far. For an int column, 40000
    // leaves long and float, and a later 0.5 leaves float but not long. A number that even double
    // storage refuses clears all flags.
    flags_ &= stata::is_representable_as(stata::NumericKind::Double, x)
                  ? columns::storage_fit_flags(x)
                  : 0;
  }

  columns::FitFlags flags_ = columns::FITS_EVERY_STORAGE;
  std::int64_t missing_ = 0;
  bool infinite_ = false;
  bool invalid_tag_ = false;
};

// The numbers are in the storage's own units already.
template <class Coding>
void encode(SEXP x, void* cells, Oddities& oddities) {
  using Cell = typename Coding::Cell;
  for_each_region<double>(x, [&](std::span<const double> values, R_xlen_t begin) {
    const auto found =
        stata::encode_cells<Coding>(values, static_cast<Cell*>(cells) + begin, stata::SameUnits{});
    oddities.note(found, Coding::KIND, values);
  });
}

}  // namespace

void refuse_stata_values(stata::NumericKind kind, columns::FitFlags holding) {
  // Empty when no storage holds all the values, and then the error names none.
  const std::optional<stata::NumericKind> wider = columns::storage_to_offer(kind, holding);
  if (!wider) Rf_error("%s", NO_STORAGE_FITS);
  Rf_error("Stata %s storage cannot represent `x`; use `dta_%s(x)`", stata::storage_name(kind),
           stata::storage_name(*wider));
}

stata::NumericKind compact_kind_from_code(int code) {
  const auto kind = stata::numeric_kind_from_code(code);
  // The code of double storage is known but refused here, because it is not compact.
  if (!kind || !is_compact(*kind)) Rf_error("%s", INVALID_STORAGE);
  return *kind;
}

// Empty both for an argument that is no integer scalar and for an unknown code, so the caller
// words the error.
std::optional<stata::TemporalKind> temporal_kind_argument(SEXP temporal) {
  if (!r_support::is_vector_of(temporal, INTSXP, 1)) return std::nullopt;
  return stata::temporal_kind_from_code(INTEGER_ELT(temporal, 0));
}

columns::CompactFormat compact_format_arguments(SEXP storage, SEXP temporal) {
  // The storage argument's type is checked first, then the temporal kind, and the storage code
  // last, which settles the error raised when several are wrong.
  if (!r_support::is_vector_of(storage, INTSXP, 1)) Rf_error("%s", INVALID_STORAGE);
  const auto temporal_kind = temporal_kind_argument(temporal);
  if (!temporal_kind) Rf_error("invalid compact Stata temporal storage type");
  return {compact_kind_from_code(INTEGER_ELT(storage, 0)), *temporal_kind};
}

SEXP C_quarvel_construct_numeric(SEXP x, SEXP storage, SEXP temporal) {
  if (TYPEOF(x) != REALSXP) Rf_error("compact Stata numeric construction requires doubles");
  const columns::CompactFormat format = compact_format_arguments(storage, temporal);
  const R_xlen_t length = XLENGTH(x);
  r_support::Protect protect;
  SEXP payload = protect(allocate_compact_cells(length, format.kind));
  Oddities oddities;
  visit_coding(format, [&]<class Coding>(Coding) { encode<Coding>(x, RAW(payload), oddities); });
  // Must come before the wrapping, so that cells which failed to encode never become a column.
  oddities.raise_any(format.kind);
  return protect.release(wrap_compact_numeric(payload, length, format, oddities.missing()));
}

}  // namespace quarvel::r_columns
