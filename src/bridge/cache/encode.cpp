/*
 * Encodes a prepared column as an Arrow array, or as chunks for a Stata column, together with a
 * field document for what the Arrow type cannot say. encode_r_column sends Stata columns to the
 * cell encoders and the others through encode_values, which chooses by kind. Dates and times are
 * stored in Arrow's own types only if each value survives exactly, and otherwise as Float64.
 * Encoders change the input's document as they go, so it is moved into the result after they have
 * run. Some arrays merely borrow the column's memory, which must then outlive them.
 */
#include "bridge/cache/encode.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "bridge/cache/arrays.h"
#include "bridge/cache/column_error.h"
#include "bridge/cache/encode_stata.h"
#include "bridge/cache/time_scale.h"
#include "core/support/checked.h"

namespace quarvel::bridge {
namespace {

using arrow::Array;
using arrow::DataType;
using arrow::TypeId;
using Doubles = std::span<const double>;
using Integers = std::span<const int>;

// A little inside the range of 64-bit integers.
constexpr double MAX_TICKS = 9.2e18;

constexpr auto is_na_integer = [](int value) { return value == stata::R_NA_INTEGER; };
constexpr auto is_plain_na = [](double x) {
  return stata::missing_code_of(x) == stata::CODE_SYSTEM_MISSING;
};

// A view, unless there are NAs to turn into nulls.
template <class T, class IsNa>
Array encode_plain(TypeId type, std::span<const T> values, IsNa is_na) {
  // One NA is enough to need a copy, because the cells under nulls are zeroed and R's own vector
  // must stay as it is.
  if (std::ranges::none_of(values, is_na)) return view_array(type, values);
  return convert_array(type, values, is_na, [](T value) { return value; });
}

// One bit for each row, the lowest first: row 10 is bit 2 of byte 1.
Array encode_logicals(Integers values) {
  const std::size_t bytes = arrow::bitmap_size(values.size());
  auto bits =
      support::allocating(bytes, "an Arrow array", [&] { return std::vector<std::byte>(bytes); });
  NullMask nulls(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    const bool is_na = is_na_integer(values[row]);
    if (is_na) nulls.set_null(row);
    // R's logical NA is a nonzero integer, so without the second test a null would leave a set bit
    // under the mask.
    bits[row / 8] |= std::byte{values[row] != 0 && !is_na} << (row % 8);
  }
  return std::move(nulls).applied_to(
      {TypeId::Boolean, values.size(), arrow::Buffer::adopt(std::move(bits))});
}

Array encode_labelled_integers(Integers values) {
  // No null test is passed on, so the array has no nulls, and an integer NA is stored as whatever
  // as_r_double makes of it.
  return convert_array(TypeId::Float64, values,
                       [](int value) { return stata::as_r_double(value); });
}

Array encode_factor(const ArrowColumnDescriptor& column, Array levels) {
  // R counts levels from 1 and Arrow from 0, so code 3 becomes key 2. With three levels, codes 0
  // and 4 are refused. An NA never gets here, because convert_array tests for it first.
  const auto key_of = [&](int code) {
    if (code < 1 || std::cmp_greater(code, levels.length)) {
      fail_column(column.name, "has a factor code outside its levels");
    }
    return code - 1;
  };
  Array keys = convert_array(DataType::dictionary(TypeId::Int32, levels.type.id),
                             column.values<int>(), is_na_integer, key_of);
  // The levels are moved only now, since the type of the keys and the range check above both read
  // them.
  keys.dictionary = std::make_shared<const Array>(std::move(levels));
  return keys;
}

// As integers if exact(x) gives one for every value; otherwise nothing, for no value may be lost.
template <class Exact>
std::optional<Array> encode_exactly(const DataType& type, Doubles values, Exact exact) {
  // exact runs twice on a value, here and in the conversion, so it must answer the same both
  // times. After this test the fallback to 0 below is never used.
  const auto fits = [&](double x) { return is_plain_na(x) || exact(x).has_value(); };
  if (!std::ranges::all_of(values, fits)) return std::nullopt;
  return convert_array(type, values, is_plain_na, [&](double x) { return exact(x).value_or(0); });
}

std::optional<Array> encode_ticks(const DataType& type, Doubles values, std::string_view units,
                                  std::string_view column) {
  const TimeScale scale(type.unit, units, column);
  return encode_exactly(type, values, [&](double time) -> std::optional<std::int64_t> {
    const double ticks = scale.to_ticks(time);
    // The negated comparison also refuses a NaN, for which any comparison is false, and it comes
    // before the cast, which is undefined outside the 64-bit range. The way back must then give
    // the very same double: 1.5 seconds make 1500000 microseconds and return as 1.5. One value
    // that fails sends the whole column to Float64.
    if (!(std::abs(ticks) <= MAX_TICKS) || scale.from_ticks(ticks) != time) return std::nullopt;
    return static_cast<std::int64_t>(ticks);
  });
}

// R's empty time zone, the local one, is no name that Arrow knows.
DataType timestamp_type(std::optional<std::string_view> tz) {
  std::optional<std::string> zone;
  // A column without a time zone gets a timestamp without one, which differs from a column whose
  // zone is empty.
  if (tz) zone = tz->empty() ? "+00:00" : *tz;
  return DataType::timestamp(arrow::TimeUnit::Microsecond, std::move(zone));
}

std::optional<Array> encode_in_arrow_time_type(const ArrowColumnDescriptor& column) {
  const Doubles values = column.values<double>();
  switch (column.kind) {
    case ArrowColumnKind::Date:
      // Date32 counts whole days, so a single 19000.5 keeps the column out of it.
      return encode_exactly(TypeId::Date32, values,
                            [](double days) { return support::exact_cast<std::int32_t>(days); });
    case ArrowColumnKind::Posixct:
      return encode_ticks(timestamp_type(column.tz), values, "secs", column.name);
    case ArrowColumnKind::Difftime:
      return encode_ticks(DataType::duration(arrow::TimeUnit::Nanosecond), values, column.units,
                          column.name);
    default: return std::nullopt;
  }
}

// Tags have no place in a validity bitmap, and value labels may name them.
bool needs_payload(const ArrowColumnDescriptor& column, const cache::ArrowFieldProfile& document) {
  if (column.kind == ArrowColumnKind::Double && document.value_labels) return true;
  return std::ranges::any_of(column.values<double>(), [](double x) {
    // Only a NaN can carry a tag, so the first test spares ordinary numbers the second.
    return x != x && stata::tagged_na_valid_letter(x) != 0;
  });
}

Array encode_doubles(const ArrowColumnDescriptor& column, cache::ArrowFieldProfile& document) {
  const bool payload = needs_payload(column, document);
  if (!payload) {
    // Skipped for a column with a payload, since its tags would be lost among integers and nulls.
    if (auto exact = encode_in_arrow_time_type(column)) return *std::move(exact);
  }
  // Float64 says nothing of dates, and the payload encoding must have a class.
  if (column.kind == ArrowColumnKind::Date) document.r.emplace().class_name = "Date";
  // Plain NAs become nulls here, whereas the payload view below has no nulls and passes on the
  // bits of each double, tags included.
  if (!payload) return encode_plain(TypeId::Float64, column.values<double>(), is_plain_na);
  // Fills a gap only: a class already recorded, such as the Date above, is kept.
  if (!document.r) document.r.emplace().class_name = "double";
  document.missing = cache::MissingEncoding::Payload;
  return view_array(TypeId::Float64, column.values<double>());
}

// Stata's string storage is declared on Utf8 alone, so a column of 2 GiB of text or more, which
// only LargeUtf8 holds, is saved without it.
Array encode_strings(ColumnInput& input) {
  // For a character column, prepare_column_input leaves the strings out only where there is a
  // dictionary to flatten.
  Array strings =
      input.strings ? *std::move(input.strings) : flatten_dictionary(*input.column.dictionary);
  if (strings.type.id == TypeId::LargeUtf8) input.document.string_storage.reset();
  return strings;
}

Array encode_values(ColumnInput& input) {
  const ArrowColumnDescriptor& column = input.column;
  switch (column.kind) {
    case ArrowColumnKind::Logical: return encode_logicals(column.values<int>());
    case ArrowColumnKind::Integer:
      return encode_plain(TypeId::Int32, column.values<int>(), is_na_integer);
    case ArrowColumnKind::LabelledInteger: return encode_labelled_integers(column.values<int>());
    case ArrowColumnKind::Raw: return view_array(TypeId::UInt8, column.values<std::uint8_t>());
    // Throws if the levels were never captured, rather than reading an array that is not there.
    case ArrowColumnKind::Factor: return encode_factor(column, std::move(input.strings).value());
    case ArrowColumnKind::Character: return encode_strings(input);
    // Doubles, dates, date-times and time differences; Stata columns have already been taken by
    // encode_r_column.
    default: return encode_doubles(column, input.document);
  }
}

EncodedColumn encoded(ColumnInput& input, cache::ArrowWriteSource source,
                      std::uint64_t replacements = 0) {
  EncodedColumn result{{std::string(input.column.name), std::move(source)}, replacements};
  // An empty document is left out of the result altogether.
  if (!input.document.is_empty()) result.column.field_document = std::move(input.document);
  return result;
}

EncodedColumn encode_stata_column(ColumnInput& input) {
  const ArrowColumnDescriptor& column = input.column;
  // Both encoders return the same kind of cells, so the document is filled in alike for either.
  StataCells cells = column.compact ? encode_compact_cells(*column.compact)
                                    : encode_stata_doubles(column, input.storage);
  input.document.storage = input.storage;
  input.document.missing = cache::missing_encoding_of(input.storage);
  if (cells.legacy) input.document.missing_release = stata::LAST_LEGACY_RELEASE;
  return encoded(input, cache::ArrowWriteSource::from_chunks(std::move(cells.chunks)),
                 cells.replacements);
}

}  // namespace

EncodedColumn encode_r_column(ColumnInput input) {
  if (input.column.kind == ArrowColumnKind::StataNumeric) return encode_stata_column(input);
  // The array is encoded before the body of encoded runs, and both work on the same input, so the
  // document that is moved out holds the changes just made.
  return encoded(input, cache::ArrowWriteSource::from_array(encode_values(input)));
}

}  // namespace quarvel::bridge
