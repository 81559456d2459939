/*
 * Reads an R numeric column block by block as Stata double cells. The constructor opens the reader
 * and settles the column's time unit once; each read then decodes up to 2048 rows into the
 * caller's room and converts them there, so the returned span lasts no longer than that room.
 * Faults are noted, not raised, which lets several columns report before raise_if_found picks the
 * message.
 */
#include "native/mutation/egen_input.h"

#include <algorithm>
#include <cmath>

#include "core/stata/ranges.h"
#include "native/support/poll.h"

namespace quarvel::mutation {
namespace {

constexpr const char* NOT_A_NUMBER =
    "Calculation inputs cannot contain NaN, unsupported missing tags, or infinities";
constexpr const char* TOO_LARGE = "Calculation input cannot be represented by Stata double storage";

stata::TemporalKind temporal_kind_of_r_class(SEXP x) {
  if (Rf_inherits(x, "Date")) return stata::TemporalKind::Date;
  return Rf_inherits(x, "POSIXct") ? stata::TemporalKind::Datetime : stata::TemporalKind::None;
}

}  // namespace

// A tie keeps the earlier report: if two columns fail at row 7, the first one's message stands,
// while a later report for row 3 replaces it.
void FirstFault::note(R_xlen_t row, const char* message) {
  if (found() && row >= row_) return;
  row_ = row;
  message_ = message;
}

void FirstFault::raise_if_found() const {
  if (found()) Rf_error("%s", message_);
}

EgenInput::EgenInput(SEXP x, R_xlen_t rows, bool nan_as_missing, r_support::Protect& protect)
    : reader_(r_columns::open_numeric_reader(x, rows, protect)),
      rows_(rows),
      temporal_(temporal_kind_of_r_class(x)),
      nan_as_missing_(nan_as_missing) {}

std::span<const double> EgenInput::read(R_xlen_t first, EgenBlock& room, FirstFault& fault) const {
  r_support::poll_at(first);
  const std::span values(room.data(), std::min(EGEN_BLOCK_ROWS, rows_ - first));
  read_r_doubles(first, values);
  // Dates and times never leave here, since a number within range still has to move from R's epoch
  // to 1960.
  if (temporal_ == stata::TemporalKind::None && stata::all_in_double_range(values)) return values;
  for (double& x : values) {
    if (const char* message = convert(x)) {
      // The address difference is the place in the block: the third value of the block from 2048
      // is row 2050, counted from 0.
      fault.note(first + (&x - values.data()), message);
      x = EgenCoding::missing_cell(stata::SYSTEM_MISSING);
    }
  }
  return values;
}

void EgenInput::read_r_doubles(R_xlen_t first, std::span<double> values) const {
  if (reader_.compact) {
    columns::decode_region_to_doubles(*reader_.compact, first, values.size(), values.data());
  } else {
    for (double& x : values) x = r_columns::read_numeric_value(reader_, first++);
  }
}

// Gives the fault, if there is one.
const char* EgenInput::convert(double& x) const {
  const stata::MissingCode code = stata::missing_code_of(x);
  if (code == stata::CODE_VALUE) {
    if (std::isinf(x)) return NOT_A_NUMBER;
    x = stata::r_to_stata_time(x, temporal_);
    return stata::is_representable_as(stata::NumericKind::Double, x) ? nullptr : TOO_LARGE;
  }
  // An untagged NaN passes as missing if the caller allowed it; a tagged one that has no Stata
  // code fails either way.
  if (code == stata::CODE_OTHER_NAN && (!nan_as_missing_ || stata::is_tagged_na(x)))
    return NOT_A_NUMBER;
  x = EgenCoding::missing_cell(stata::to_cell_missing_code(code));
  return nullptr;
}

}  // namespace quarvel::mutation
