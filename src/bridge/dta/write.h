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

// Creates the file, and never touches one that is there, and syncs it: engine_put_in_place() gives
// it its name. Fills `replaced` with the count of each column's numbers that were written as `.`.
// A failure removes the file.
void engine_write_dta(const WriteRequest& request, std::span<double> replaced);

// The numbers are the codes that R code sees.
enum class WritePathKind : std::uint8_t { Missing, Other, SymbolicLink, Directory };

// What has that name. A final link is not followed.
WritePathKind engine_write_path_kind(std::string_view path);

// Refuses, before anything is written, a destination that a finished file renamed onto it could
// not take the place of: a folder, pipe, device or socket, or a file that this process could not
// open for writing, as a save refuses. A link is followed.
void engine_check_write_destination(std::string_view path);

// Renames the file that engine_write_dta() wrote to `path`, and waits until the folder records it,
// as a save does (support::put_in_place()). A failure before the rename leaves `path` as it was.
// Once the file is in place, gives the warning that it may not be durable where the sync fails
// (DurabilityWarning), or R's NULL. Its words are ready before the rename, so that its failure
// cannot become one of this call.
SEXP engine_put_in_place(std::string_view written, std::string_view path);

}  // namespace quarvel::bridge
