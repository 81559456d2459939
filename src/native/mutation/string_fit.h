// Whether strings fit a declared strN or strL. Widths are bytes of UTF-8.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <optional>

#include "core/stata/storage.h"
#include "rapi/r.h"

namespace quarvel::mutation {

SEXP string_storage_symbol();

// The value of a `stata.string.storage` attribute; nothing when there is none.
using StringDeclaration = std::optional<stata::DtaStorageType>;

// Raises `malformed` for anything but NULL, "strL" and "str1" to "str2045".
StringDeclaration declared_string_width(SEXP storage, const char* malformed);

inline bool declaration_holds(const StringDeclaration& declared, std::size_t width) {
  return !declared || declared->kind == stata::StorageKind::StrL || width <= declared->width;
}

// What a refusal calls the strings of a replacement and of a generation.
inline constexpr const char* REPLACEMENT = "replacement";
inline constexpr const char* GENERATED = "generated";

// The width of a string that is not NA and need not be protected. Raises when no Stata storage
// holds it, calling it "A `what` string".
std::size_t stata_string_width(SEXP string, const char* what);

// The check of each string that is to go into an existing column.
class ReplacementWidth {
 public:
  // Raises when the column's declaration is malformed.
  explicit ReplacementWidth(SEXP column);

  void check(SEXP string) const;

 private:
  StringDeclaration declared_;
};

}  // namespace quarvel::mutation
