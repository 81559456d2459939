// The engine's side of writing a .dta file. Whoever fills these records keeps alive all that they
// point to, and R may jump over them. Their texts are UTF-8, but for the path: the routine has
// refused any string that the text rule could not make so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "bridge/r_calls.h"
#include "bridge/value_label_table.h"
#include "core/dta/write/dataset.h"

namespace quarvel::bridge {

// A column's memory or, when it shows none that threads could read, the R vector to ask.
using ColumnValues = std::variant<const double*, const int*, columns::CompactNumeric,
                                  const columns::DictStringStorage*, SEXP>;

struct WriteColumnDescriptor {
  std::string_view name;
  std::string_view format;
  std::string_view label;
  SEXP stata_metadata;  // an envelope, or R's NULL
  stata::DtaStorageType storage;
  dta::NumericTransform transform;
  std::optional<std::size_t> value_label_index;
  ColumnValues values;
};

struct WriteRequest {
  std::string_view path;  // as the system takes it, which need not be UTF-8
  std::string_view label;
  SEXP stata_metadata = R_NilValue;
  std::string_view timestamp;
  std::span<const ValueLabelTableDescriptor> tables;
  std::span<const WriteColumnDescriptor> columns;
  std::size_t rows = 0;
};

// Creates the file, and never touches one that is there. Fills `replaced` with the count of each
// column's numbers that were written as `.`. A failure leaves the file as far as it got.
void engine_write_dta(const WriteRequest& request, std::span<double> replaced);

// The numbers are the codes that R code sees.
enum class WritePathKind : std::uint8_t { Missing, Other, SymbolicLink, Directory };

// What has that name. A final link is not followed.
WritePathKind engine_write_path_kind(std::string_view path);

// Refuses, before anything is written, a destination that a finished file renamed onto it could
// not take the place of: a folder, pipe, device or socket, or a file that this process could not
// open for writing, as a save refuses. A link is followed.
void engine_check_write_destination(std::string_view path);

// Waits until the folder of `path`, where a rename has just put a file, records it. Gives the
// warning that the file may not be durable where that fails (DurabilityWarning), or R's NULL. Its
// words are ready before the sync, so that its failure cannot become one of this call.
SEXP engine_sync_folder(std::string_view path);

}  // namespace quarvel::bridge
