// Stata's storage types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::stata {

// The numbers are the codes that R code and serialised columns use.
enum class NumericKind : std::uint8_t { Byte, Int, Long, Float, Double };
enum class StorageKind : std::uint8_t { Byte, Int, Long, Float, Double, Str, StrL };

inline constexpr NumericKind NUMERIC_KINDS[] = {NumericKind::Byte, NumericKind::Int,
                                                NumericKind::Long, NumericKind::Float,
                                                NumericKind::Double};

inline constexpr std::uint16_t MAX_STR_WIDTH = 2045;
inline constexpr std::size_t STRL_POINTER_WIDTH = 8;
inline constexpr std::size_t MAX_STRL_BYTES = 2'000'000'000;

constexpr std::size_t storage_cell_width(NumericKind kind) {
  constexpr std::size_t WIDTHS[] = {1, 2, 4, 4, 8};
  return WIDTHS[static_cast<std::size_t>(kind)];
}

constexpr const char* storage_name(NumericKind kind) {
  constexpr const char* NAMES[] = {"byte", "int", "long", "float", "double"};
  return NAMES[static_cast<std::size_t>(kind)];
}

// Whether a column of this kind can stay in its cells: a double is no smaller than R's own.
constexpr bool is_compact(NumericKind kind) { return kind != NumericKind::Double; }

constexpr std::optional<NumericKind> numeric_kind_from_code(int code) {
  if (code < 0 || code > static_cast<int>(NumericKind::Double)) return std::nullopt;
  return static_cast<NumericKind>(code);
}

constexpr std::optional<NumericKind> numeric_kind_from_name(std::string_view name) {
  for (const NumericKind kind : NUMERIC_KINDS) {
    if (name == storage_name(kind)) return kind;
  }
  return std::nullopt;
}

struct DtaStorageType {
  StorageKind kind = StorageKind::Double;
  std::uint16_t width = 0;  // of a strN; 0 for the others

  static constexpr DtaStorageType of(NumericKind kind) { return {static_cast<StorageKind>(kind)}; }
  static constexpr DtaStorageType str(std::uint16_t width) { return {StorageKind::Str, width}; }
  static constexpr DtaStorageType strl() { return {StorageKind::StrL}; }

  constexpr bool is_numeric() const { return kind < StorageKind::Str; }
  // Only when is_numeric().
  constexpr NumericKind numeric_kind() const { return static_cast<NumericKind>(kind); }

  // The bytes that one cell takes in a row of a .dta file.
  constexpr std::size_t cell_width() const {
    if (is_numeric()) return storage_cell_width(numeric_kind());
    return kind == StorageKind::Str ? width : STRL_POINTER_WIDTH;
  }

  friend constexpr bool operator==(DtaStorageType, DtaStorageType) = default;
};

// "byte", "str12", "strL" and so on.
inline std::string storage_type_fmt(DtaStorageType type) {
  if (type.is_numeric()) return storage_name(type.numeric_kind());
  return type.kind == StorageKind::Str ? "str" + std::to_string(type.width) : "strL";
}

}  // namespace quarvel::stata
