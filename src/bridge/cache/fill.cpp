/*
 * Chooses how a decoded Arrow column becomes R data, then produces that data. The plan looks first
 * at the Stata storage in the column's profile, then at a declared missing encoding and R class,
 * and last at the Arrow type and its values. Filling dispatches on the plan and casts the untyped
 * destination to match, so the plan, the type of the allocated vector and the fill must agree.
 * Compact cells and strings without nulls come back as storage of their own and leave the
 * destination alone. Values that would change on the way to R raise an error that names the
 * column.
 */
#include "bridge/cache/fill.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/cache/arrays.h"
#include "bridge/cache/column_error.h"
#include "bridge/cache/time_scale.h"
#include "core/cache/write_source.h"
#include "core/support/checked.h"

namespace quarvel::bridge {
namespace {

using arrow::Array;
using arrow::TypeId;
using Column = cache::DecodedArrowColumn;

// What a null becomes in the columns that are converted to doubles: the NA built from Stata's
// system missing code.
constexpr double R_DOUBLE_NA = stata::tagged_na_from_code(stata::SYSTEM_MISSING);

// Stands for any release of the modern coding.
constexpr stata::Release DEFAULT_MISSING_RELEASE = 118;

bool has_nulls(const Column& column) {
  // Reads the chunks' null counts and not their bitmaps, so the cost does not grow with the rows.
  return std::ranges::any_of(column.chunks,
                             [](const Array& chunk) { return chunk.null_count > 0; });
}

FillPlan plan_int32(const Column& column) {
  // R keeps the smallest int, -2147483648, for NA_integer_, so a real value of that size would
  // turn into a missing one. A double holds any Int32 exactly, so the column moves to doubles,
  // unless its declared class is "integer" and forbids the change.
  if (std::ranges::none_of(column.chunks, cache::holds_integer_na)) return FillPlan::IntegerValues;
  if (r_class_of(column) == "integer") {
    fail_column(column.name,
                "declares R integer semantics but contains a non-null Int32 minimum value");
  }
  return FillPlan::PlainDouble;
}

// Calls action(T{}) with the C++ type of an integer or floating-point array's values.
template <class Action>
void visit_number_type(TypeId type, Action action) {
  switch (type) {
    case TypeId::Int8: return action(std::int8_t{});
    case TypeId::Int16: return action(std::int16_t{});
    case TypeId::Int64: return action(std::int64_t{});
    case TypeId::UInt8: return action(std::uint8_t{});
    case TypeId::UInt16: return action(std::uint16_t{});
    case TypeId::UInt32: return action(std::uint32_t{});
    case TypeId::UInt64: return action(std::uint64_t{});
    case TypeId::Float32: return action(float{});
    case TypeId::Float64: return action(double{});
    // Date32 also ends here by way of fill_doubles, as its days are 32-bit integers. Any type not
    // listed is read as Int32 too, so the planner must not send others.
    default: return action(std::int32_t{});
  }
}

// Writes convert(value) for each row, or `na` for a null, whose value is not looked at.
template <class From, class To, class Convert>
void fill_rows(const Column& column, To* to, To na, Convert convert) {
  for (const Array& chunk : column.chunks) {
    const std::span<const From> values = chunk.values_as<From>();
    if (chunk.null_count == 0) {
      // The result of transform is the place after the last value written, where the next chunk
      // begins. Arrow lets a chunk without nulls omit its bitmap, so this path does not touch it.
      to = std::transform(values.begin(), values.end(), to, convert);
      continue;
    }
    const support::Bytes validity = chunk.validity.bytes();
    for (std::size_t row = 0; row < values.size(); ++row) {
      *to++ = arrow::bit_at(validity, row) ? convert(values[row]) : na;
    }
  }
}

template <class T>
void copy_values(const Column& column, T* to) {
  // Copies the values as they are and ignores nulls, so a caller that cannot accept nulls has to
  // check for them first. The out iterator carries the position from chunk to chunk.
  for (const Array& chunk : column.chunks) to = std::ranges::copy(chunk.values_as<T>(), to).out;
}

void fill_raw(const Column& column, std::uint8_t* to) {
  // An R raw vector has no missing value, so there is nothing a null could become.
  if (has_nulls(column)) fail_column(column.name, "maps to an R raw vector but contains nulls");
  copy_values(column, to);
}

void fill_logicals(const Column& column, int* to) {
  for (const Array& chunk : column.chunks) {
    // Arrow packs booleans eight to a byte with the lowest bit first, while R gives each an int: a
    // byte of 5 starts with TRUE, FALSE, TRUE. R's NA for logicals has the same value as
    // NA_integer_.
    for (std::size_t row = 0; row < chunk.length; ++row) {
      *to++ = chunk.is_null(row) ? stata::R_NA_INTEGER : arrow::bit_at(chunk.values.bytes(), row);
    }
  }
}

void fill_integers(const Column& column, int* to) {
  visit_number_type(column.type.id, [&]<class T>(T) {
    // The cast is compiled for the wide types too, but loses nothing as used: the planner sends
    // 8-bit and 16-bit integers, and Int32 columns without the value that R reads as NA.
    fill_rows<T>(column, to, stata::R_NA_INTEGER, [](T value) { return static_cast<int>(value); });
  });
}

void fill_doubles(const Column& column, double* to) {
  visit_number_type(column.type.id, [&]<class T>(T) {
    fill_rows<T>(column, to, R_DOUBLE_NA, [&](T value) {
      const auto x = static_cast<double>(value);
      // A double has 53 bits of precision, so among the integers only the 64-bit types can lose
      // digits, and the narrower ones skip the test.
      if constexpr (std::is_integral_v<T> && sizeof(T) == sizeof(double)) {
        // Converts back and compares. 9007199254740993 becomes 9007199254740992 as a double and is
        // refused. A double outside the range of T gives an empty result, which is unequal to any
        // value and so is refused as well.
        if (support::exact_cast<T>(x) != value) {
          fail_column(column.name,
                      "contains {} value {} that cannot be represented exactly as an R double",
                      data_type_text(column.type), value);
        }
      }
      return x;
    });
  });
}

void fill_times(const Column& column, std::string_view units, double* to) {
  const TimeScale scale(column.type.unit, units, column.name);
  fill_rows<std::int64_t>(column, to, R_DOUBLE_NA, [&](std::int64_t ticks) {
    const double time = scale.from_ticks(static_cast<double>(ticks));
    // The comparison is with the original integer, so it catches rounding in the first cast to
    // double as well as in the scaling. With microsecond ticks and units of "secs", 1500000 gives
    // 1.5 and returns to 1500000.
    if (support::exact_cast<std::int64_t>(scale.to_ticks(time)) != ticks) {
      fail_column(column.name, "contains {} value {} that cannot be represented exactly in R",
                  data_type_text(column.type), ticks);
    }
    return time;
  });
}

// The reader has checked each key against the dictionary.
void fill_factor_codes(const Column& column, int* to) {
  // R does not accept a factor with repeated levels, so this is settled before any code is
  // written.
  check_distinct_levels(column.name, *column.dictionary);
  // Keeps the addition of 1 below from overflowing: the largest key is the length less one, so the
  // largest code is the length itself, which fits an int.
  if (!std::in_range<int>(column.dictionary->length)) {
    fail_column(column.name, "has too many factor levels");
  }
  arrow::visit_key(column.type, [&]<class Key>(Key) {
    // Arrow keys count from 0 and R's factor codes from 1, so key 0 becomes code 1.
    fill_rows<Key>(column, to, stata::R_NA_INTEGER,
                   [](Key key) { return static_cast<int>(key) + 1; });
  });
}

columns::DictStringStorage fill_dict_strings(const Column& column, std::size_t rows) {
  columns::StringColumnBuilder builder(rows);
  std::array<std::string_view, 256> texts;
  for (const Array& chunk : column.chunks) {
    // Texts go to the builder in batches through one fixed array of views: a chunk of 600 rows is
    // pushed as 256, 256 and 88. Nulls are not looked at, so the column must have none.
    for (std::size_t first = 0; first < chunk.length; first += texts.size()) {
      const std::size_t count = std::min(texts.size(), chunk.length - first);
      for (std::size_t i = 0; i < count; ++i) texts[i] = chunk.string_at(first + i);
      builder.push(std::span(texts).first(count));
    }
  }
  return std::move(builder).finish();
}

// The profile was validated against the field, so the chunks have the type of its storage.
columns::CompactFormat stata_format_of(const Column& column) {
  // An absent profile or storage makes value() throw, so this may be called only under the plans
  // that come from a declared storage.
  const cache::ArrowFieldProfile& profile = column.profile.value();
  return {profile.storage.value(), stata::temporal_kind_of_format(profile.format),
          profile.missing_release.value_or(DEFAULT_MISSING_RELEASE)};
}

void fill_stata_values(const Column& column, double* to) {
  const columns::CompactFormat format = stata_format_of(column);
  visit_coding(format.kind, format.release, [&]<class Coding>(Coding) {
    for (const Array& chunk : column.chunks) {
      // Missing values are recognised by the codes among the cells, not by Arrow's validity bits,
      // which are not passed on. The coding therefore has to match the release that wrote the
      // cells.
      columns::decode_run<Coding>(chunk.values_as<typename Coding::Cell>(), format.temporal, to);
      to += chunk.length;
    }
  });
}

std::size_t count_missing_in(const Array& chunk, const columns::CompactFormat& format,
                             support::FunctionRef<bool()> go_on) {
  return visit_coding(format, [&]<class Coding>(Coding) {
    std::size_t missing = 0;
    // go_on is asked before each batch, so a long chunk can be given up midway. The count is then
    // partial and must not be used.
    for (auto cells = chunk.values_as<typename Coding::Cell>(); !cells.empty() && go_on();) {
      const std::size_t count = std::min(cells.size(), cache::RECORD_BATCH_ROWS);
      missing += columns::count_missing<Coding>(cells.first(count));
      cells = cells.subspan(count);
    }
    return missing;
  });
}

// A slice keeps its whole allocation alive, so that is what the column accounts for.
columns::CompactRecord build_owned_compact_column(const Column& column,
                                                  support::FunctionRef<bool()> go_on) {
  // The cells are shared as they stand, and they have no place to record an Arrow null.
  if (has_nulls(column))
    throw support::EngineError("owned compact Arrow chunks cannot contain nulls");
  const columns::CompactFormat format = stata_format_of(column);
  std::vector<columns::OwnedNumericChunk> chunks;
  std::unordered_set<const std::byte*> allocations;
  std::size_t accounted_bytes = 0;
  std::size_t missing = 0;
  for (const Array& chunk : column.chunks) {
    if (chunk.length == 0) continue;
    missing += count_missing_in(chunk, format, go_on);
    const support::Bytes allocation = chunk.values.allocation();
    // Slices of one allocation share its base address, and insert succeeds for the first of them
    // only. Two chunks cut from one buffer of 8 MB therefore add 8 MB and not 16.
    if (allocations.insert(allocation.data()).second) accounted_bytes += allocation.size();
    // The owner keeps the memory alive after the decoded column is gone. The bytes are cut to the
    // rows, since an Arrow buffer may be padded: 3 rows of 2-byte cells give 6 bytes.
    chunks.push_back(
        {chunk.values.owner(), chunk.values.bytes().first(chunk.length * format.width())});
  }
  return columns::new_owned_numeric_column(std::move(chunks), accounted_bytes, format,
                                           static_cast<std::int64_t>(missing));
}

}  // namespace

std::string_view r_class_of(const Column& column) {
  // Both optionals are tested before they are opened. The result is a view into the profile, so it
  // must not outlive the column.
  if (!column.profile || !column.profile->r) return "";
  return column.profile->r->class_name;
}

std::string_view difftime_units_of(const Column& column) {
  if (!column.profile || !column.profile->r || !column.profile->r->units) return "secs";
  return *column.profile->r->units;
}

FillPlan plan_column_fill(const Column& column, bool numeric_altrep) {
  if (column.profile && column.profile->storage) {
    // Sharing needs both the caller's consent and a compact storage; without either, the cells are
    // decoded into an ordinary double vector.
    const bool compact = numeric_altrep && is_compact(*column.profile->storage);
    return compact ? FillPlan::OwnedCompact : FillPlan::StataValues;
  }
  // A declared missing encoding means that the doubles already carry their missing values, so they
  // are copied unchanged.
  if (column.profile && column.profile->missing) return FillPlan::PayloadDouble;
  // Has to come before the switch, which would plan raw bytes held as UInt8 as integers.
  if (r_class_of(column) == "raw") return FillPlan::RawBytes;
  switch (column.type.id) {
    case TypeId::Boolean: return FillPlan::LogicalValues;
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::UInt8:
    case TypeId::UInt16: return FillPlan::IntegerValues;
    case TypeId::Int32: return plan_int32(column);
    case TypeId::Date32: return FillPlan::DateDays;
    case TypeId::Timestamp: return FillPlan::PosixSeconds;
    case TypeId::Duration: return FillPlan::DifftimeValues;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      // The dictionary fill pushes texts without regard to nulls, so one null in any chunk moves
      // the whole column to the other plan.
      return has_nulls(column) ? FillPlan::StringsWithNulls : FillPlan::DictStrings;
    case TypeId::Dictionary: return FillPlan::FactorCodes;
    // UInt32, the 64-bit integers and the floating-point types end here, since an R integer cannot
    // hold all their values.
    default: return FillPlan::PlainDouble;
  }
}

void check_texts_fit_r(const Column& column, std::uint64_t first_row) {
  constexpr std::string_view CANNOT_HOLD = "holds a NUL byte, which an R string cannot hold";
  if (column.type.is_dictionary() && column.dictionary) {
    if (const auto level = arrow::first_string_holding(*column.dictionary, '\0')) {
      fail_column(column.name, "level {} {}", *level + 1, CANNOT_HOLD);
    }
  }
  if (!arrow::is_string(column.type.id)) return;
  for (const Array& chunk : column.chunks) {
    if (const auto row = arrow::first_string_holding(chunk, '\0')) {
      // first_row has moved past the earlier chunks by now. With a first row of 100, a first chunk
      // of 50 rows and a hit at index 2 of the second, the message says row 153.
      fail_column(column.name, "row {} {}", first_row + *row + 1, CANNOT_HOLD);
    }
    first_row += chunk.length;
  }
}

FillOutput fill_column(const Column& column, FillPlan plan, std::size_t rows, void* destination,
                       support::FunctionRef<bool()> go_on) {
  // The casts are made before the plan is looked at, and each case uses the one that fits its
  // vector. The pointer may be null under the plans that have no vector.
  auto* const integers = static_cast<int*>(destination);
  auto* const doubles = static_cast<double*>(destination);
  switch (plan) {
    case FillPlan::OwnedCompact: return build_owned_compact_column(column, go_on);
    case FillPlan::DictStrings: return fill_dict_strings(column, rows);
    case FillPlan::StringsWithNulls: break;
    case FillPlan::StataValues: fill_stata_values(column, doubles); break;
    case FillPlan::LogicalValues: fill_logicals(column, integers); break;
    case FillPlan::IntegerValues: fill_integers(column, integers); break;
    case FillPlan::RawBytes: fill_raw(column, static_cast<std::uint8_t*>(destination)); break;
    case FillPlan::FactorCodes: fill_factor_codes(column, integers); break;
    case FillPlan::PosixSeconds:
    case FillPlan::DifftimeValues: fill_times(column, difftime_units_of(column), doubles); break;
    case FillPlan::PayloadDouble: copy_values(column, doubles); break;
    case FillPlan::DateDays:
    case FillPlan::PlainDouble: fill_doubles(column, doubles); break;
  }
  // An empty variant tells the caller that the data, if any, went to the destination.
  return {};
}

}  // namespace quarvel::bridge
