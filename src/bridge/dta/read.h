// The engine's entries for reading .dta files into R. Each returns an unprotected object.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/r_calls.h"
#include "core/dta/read/reader.h"

namespace quarvel::bridge {

// The encoding's name is UTF-8: the routine has refused any string that the text rule could not
// make so.
struct DtaSource {
  std::string_view path;  // as the system takes it, which need not be UTF-8
  std::optional<std::string_view> encoding;
};

struct DtaSelection {
  std::optional<std::span<const int>> columns;  // 0-based; nothing for all
  double skip;
  double n_max;
  std::size_t threads;
  bool compact;
};

struct VariableWindow {
  std::size_t offset;
  std::size_t count;
};

// The names of the variables in the window, with their storages and value labels as attributes.
SEXP engine_dta_metadata(const DtaSource& source, VariableWindow window, bool with_value_labels);

SEXP engine_read_dta(const DtaSource& source, const DtaSelection& selection);

// An open file whose metadata is parsed, and whose data can be read once.
class PreparedDtaRead {
 public:
  explicit PreparedDtaRead(const DtaSource& source);

  // Of all variables, without value labels. Only before read().
  SEXP metadata() const;
  // Closes the file, also when it fails. R code that runs meanwhile may destroy this object.
  SEXP read(const DtaSelection& selection);

 private:
  std::optional<dta::DtaReader> reader_;
};

}  // namespace quarvel::bridge
