// Symbols for tables: `const LazySymbol NAMES[] = {"c", "names<-"};`. For a single one, see
// symbol<>().
#pragma once

#include <cstddef>
#include <string_view>

#include "rapi/r.h"

namespace quarvel::r_support {

// Stands for the symbol of that name, which is interned on first use and never collected.
class LazySymbol {
 public:
  // From a literal, whose length is known without a search for its NUL.
  template <std::size_t N>
  constexpr LazySymbol(const char (&name)[N]) : name_(name), size_(N - 1) {}

  std::string_view name() const { return {name_, size_}; }

  operator SEXP() const {
    if (symbol_ == nullptr) symbol_ = Rf_install(name_);
    return symbol_;
  }

 private:
  const char* name_;
  std::size_t size_;
  mutable SEXP symbol_ = nullptr;
};

}  // namespace quarvel::r_support
