// Checking the lists of functions that the package captured when it was loaded.
// The folder's own header: no other folder includes it.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "native/support/symbols.h"
#include "rapi/r.h"

namespace quarvel::proofs {

enum class Origin {
  Package,   // a function that the helper sees
  Base,      // a function that both the helper and base's own code see
  Constant,  // a value that the helper sees
};

// One element of a named list of dependencies.
struct Dependency {
  r_support::LazySymbol name;
  Origin origin;
  unsigned paths;  // a bit for each native path that relies on it
};

inline std::string_view name_of(const r_support::LazySymbol& row) { return row.name(); }
inline std::string_view name_of(const Dependency& row) { return row.name.name(); }

// Whether `expected` is a list named as `table` says, and `env` still sees each of its elements
// that one of `paths` relies on. With a profile of that list, functions are compared with the
// profile's instead.
bool dependencies_unchanged(SEXP env, std::span<const Dependency> table, SEXP expected,
                            unsigned paths, SEXP profile = R_NilValue);

// The 0-based position of a name that a table has.
template <class Table>
R_xlen_t position_of(const Table& table, std::string_view name) {
  const auto has_name = [&](const auto& row) { return name_of(row) == name; };
  return std::ranges::find_if(table, has_name) - std::ranges::begin(table);
}

// A list whose elements are named by an enumeration, the last enumerator being Count.
template <class Position>
class Record {
 public:
  static constexpr auto LENGTH = static_cast<R_xlen_t>(Position::Count);

  // Check that it is a list of that length before taking elements.
  explicit Record(SEXP list) : list_(list) {}

  SEXP operator[](Position at) const { return VECTOR_ELT(list_, static_cast<R_xlen_t>(at)); }

 private:
  SEXP list_;
};

}  // namespace quarvel::proofs
