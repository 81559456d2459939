#include "bridge/dta/write.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/metadata_envelope.h"
#include "bridge/r_objects.h"
#include "bridge/r_regions.h"
#include "bridge/r_services.h"
#include "core/dta/write/error.h"
#include "core/dta/write/numeric_cells.h"
#include "core/dta/write/writer.h"
#include "core/support/checked.h"
#include "core/support/file.h"

namespace quarvel::bridge {
namespace {

constexpr std::string_view NO_CHARACTER_REGION = "R character source could not supply a region";

dta::NumericRegionReader numeric_regions(SEXP x) {
  return [x](std::size_t first, std::span<double> values) {
    read_numeric_region(x, first, values, "R numeric source could not supply a region");
  };
}

// NA is empty. The strings lie anywhere in R's heap, so their cache misses are overlapped.
void view_texts(std::span<const SEXP> strings, std::span<std::string_view> texts) {
  constexpr std::size_t PREFETCH_DISTANCE = 16;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i + PREFETCH_DISTANCE < strings.size()) __builtin_prefetch(strings[i + PREFETCH_DISTANCE]);
    texts[i] = stored_text(strings[i]);
  }
}

dta::TextRegionReader text_regions(PreservedVectors& tracked, SEXP x) {
  return [reader = CharacterReader(tracked, x)](std::size_t first,
                                                std::span<std::string_view> texts) mutable {
    view_texts(reader.read_character_region(first, texts.size(), NO_CHARACTER_REGION), texts);
  };
}

// R holds each distinct string once, so its address identifies it for as long as it lives. To keep
// all of a strL's strings alive, every region has a reader of its own and is read only once.
dta::TextRegionReader lasting_text_regions(PreservedVectors& tracked, SEXP x) {
  return [&tracked, x, regions = std::map<std::size_t, std::span<const SEXP>>()](
             std::size_t first, std::span<std::string_view> texts) mutable {
    std::span<const SEXP>& strings = regions[first];
    if (strings.empty()) {
      strings = CharacterReader(tracked, x)
                    .read_character_region(first, texts.size(), NO_CHARACTER_REGION);
    }
    view_texts(strings, texts);
  };
}

struct SourceOpener {
  PreservedVectors& tracked;
  stata::DtaStorageType storage;

  dta::WriteSource operator()(const auto* memory) const { return memory; }
  dta::WriteSource operator()(const columns::CompactNumeric& cells) const { return &cells; }
  dta::WriteSource operator()(SEXP x) const {
    if (storage.is_numeric()) return numeric_regions(x);
    if (storage.kind == stata::StorageKind::StrL) return lasting_text_regions(tracked, x);
    return text_regions(tracked, x);
  }
};

dta::ValueLabelKey value_label_key(double key) {
  const stata::CellMissingCode code = missing_code_of_key(key);
  if (code != stata::NOT_MISSING) return {.missing = code};
  const auto integer = support::exact_cast<std::int32_t>(key);
  if (!integer) throw support::EngineError("value-label key is not a representable integer");
  return {.integer = *integer};
}

std::vector<dta::WriteValueLabelEntry> collect_value_label_entries(
    const ValueLabelTableDescriptor& table) {
  const std::vector<double> keys = read_value_label_keys(table);
  std::vector<dta::WriteValueLabelEntry> entries;
  for (const SEXP* label = STRING_PTR_RO(table.labels); const double key : keys) {
    entries.push_back(
        {value_label_key(key), require_utf8(stored_text(*label++), "R character value")});
  }
  return entries;
}

std::vector<dta::RegistryTable> collect_tables(std::span<const ValueLabelTableDescriptor> tables) {
  for (const auto& table : tables) require_utf8(table.name, "a value-label table name");
  std::vector<dta::RegistryTable> registry;
  for (const auto& table : tables) {
    registry.push_back({table.name, collect_value_label_entries(table)});
  }
  return registry;
}

dta::WriteVariable describe_variable(PreservedVectors& tracked, const WriteColumnDescriptor& column,
                                     std::span<const dta::RegistryTable> tables) {
  dta::WriteVariable variable;
  variable.source = std::visit(SourceOpener{tracked, column.storage}, column.values);
  variable.transform = column.transform;
  variable.storage = column.storage;
  variable.storage = dta::promote_storage_to_fit(variable);
  variable.annotations = parse_stata_metadata_for_dta(column.stata_metadata);
  if (column.value_label_index) variable.value_labels = &tables[*column.value_label_index];
  variable.name = require_utf8(column.name, "variable name");
  variable.format = require_utf8(column.format, "display format");
  variable.label = require_utf8(column.label, "variable label");
  return variable;
}

// Runs a file operation, and says what it was for when the system refuses.
template <class Operation>
auto explained(std::string_view failure, Operation operation) {
  try {
    return operation();
  } catch (const support::IoError& error) {
    throw support::EngineError(fmt::format("{}: {}", failure, error.message()));
  }
}

WritePathKind path_kind(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return WritePathKind::Missing;
    throw support::IoError(errno);
  }
  if (S_ISLNK(entry.st_mode)) return WritePathKind::SymbolicLink;
  return S_ISDIR(entry.st_mode) ? WritePathKind::Directory : WritePathKind::Other;
}

}  // namespace

void engine_write_dta(const WriteRequest& request, std::span<double> replaced) {
  const std::string path(request.path);
  PreservedVectors tracked;
  dta::WriteDataset dataset;
  dataset.rows = request.rows;
  dataset.label = require_utf8(request.label, "dataset label");
  dataset.annotations = parse_stata_metadata_for_dta(request.stata_metadata);
  const std::vector<dta::RegistryTable> tables = collect_tables(request.tables);
  for (const WriteColumnDescriptor& column : request.columns) {
    dataset.variables.push_back(describe_variable(tracked, column, tables));
  }
  dataset.timestamp = require_utf8(request.timestamp, "timestamp");

  // Whatever fails from here on, the refusal of a name as much as a full disk, takes the file away
  // again, so that the same path can be written once more.
  std::optional<support::CreatedFile> output;
  explained("could not create temporary DTA output", [&] { output.emplace(path); });
  const dta::ReplacementCounts counts =
      dta::write_dta(output->file(), dataset, check_user_interrupt);
  explained("could not flush DTA output", [&] { output->sync_and_keep(); });
  std::ranges::copy(counts, replaced.begin());
}

WritePathKind engine_write_path_kind(std::string_view path) {
  const std::string name(path);
  return explained("could not inspect output destination", [&] { return path_kind(name); });
}

SEXP engine_sync_folder(std::string_view path) {
  const std::string name(path);
  const std::optional<support::IoError> unsynced = support::try_sync_folder_of(name);
  if (!unsynced) return R_NilValue;
  PreservedVectors tracked;
  return r_string_scalar(tracked, support::not_durable(name, *unsynced));
}

}  // namespace quarvel::bridge
