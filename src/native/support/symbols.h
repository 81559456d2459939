// Symbols for tables: `const LazySymbol NAMES[] = {"c", "names<-"};`. For a single one, see
// symbol<>().
#pragma once

#include <string_view>

#include "rapi/r.h"

namespace quarvel::r_support {

// Stands for the symbol of that name, which is interned on first use and never collected.
class LazySymbol {
 public:
  constexpr LazySymbol(const char* name) : name_(name) {}

  std::string_view name() const { return name_; }

  operator SEXP() const {
    if (symbol_ == nullptr) symbol_ = Rf_install(name_);
    return symbol_;
  }

 private:
  const char* name_;
  mutable SEXP symbol_ = nullptr;
};

}  // namespace quarvel::r_support
