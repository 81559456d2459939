/*
 * Turns a request of column memory and R vectors into a dataset that the DTA writer reads region
 * by region, writes that to a newly created file, and renames a finished file onto its
 * destination. The annotations and value label tables are parsed first, because each variable then
 * points into the finished tables. Strings are viewed, not copied, and one PreservedVectors holds
 * them for the whole write. The remaining entries look at the destination or replace it, and each
 * IoError from a wrapped file operation becomes an EngineError that names the step.
 */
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

// The reader keeps only the SEXP, so the vector must stay alive until the last region is read. The
// size of `values` decides how many numbers are taken from `first` on.
dta::NumericRegionReader numeric_regions(SEXP x) {
  return [x](std::size_t first, std::span<double> values) {
    read_numeric_region(x, first, values, "R numeric source could not supply a region");
  };
}

// NA is empty.
void view_texts(std::span<const SEXP> strings, std::span<std::string_view> texts) {
  // No check is made here, since the strings come from view_utf8_texts(), which passed them on an
  // earlier read.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    prefetch_ahead(strings, i);
    texts[i] = stored_text(strings[i]);
  }
}

// A text that is not UTF-8 as R stores it is refused here when the text rule finds it invalid, and
// otherwise by the writer, which checks every text as it encodes it. Gives the strings viewed.
std::span<const SEXP> view_utf8_texts(CharacterReader& reader, std::span<const SEXP> strings,
                                      std::span<std::string_view> texts, std::string_view variable,
                                      std::size_t first) {
  const Utf8Region region =
      reader.visit_utf8(strings, [&](std::size_t i, std::string_view text) { texts[i] = text; });
  if (region.invalid_at == Utf8Region::ALL_VALID) return region.strings;
  // The index found counts within the region, so `first` is added: a fault at index 5 of a region
  // that starts at 1000 is reported as 1005, counted from 0.
  throw dta::DtaWriteError::source_failed(variable, first + region.invalid_at,
                                          invalid_text_message(dta::SOURCE_TEXT, region.fault));
}

dta::TextRegionReader text_regions(PreservedVectors& tracked, SEXP x, std::string_view variable) {
  // One reader is moved into the closure and serves region after region, which is why the lambda
  // is mutable. Texts of an earlier region are not promised to outlast the next call; a source
  // that needs that goes through lasting_text_regions().
  return [reader = CharacterReader(tracked, x), variable](
             std::size_t first, std::span<std::string_view> texts) mutable {
    const std::span<const SEXP> strings =
        reader.read_character_region(first, texts.size(), NO_CHARACTER_REGION);
    view_utf8_texts(reader, strings, texts, variable, first);
  };
}

// R holds each distinct string once, so its address identifies it for as long as it lives, and so
// does each translation. To keep all of a strL's strings alive, every region has a reader of its
// own and is read only once.
dta::TextRegionReader lasting_text_regions(PreservedVectors& tracked, SEXP x,
                                           std::string_view variable) {
  // Regions are remembered by their start alone, so a repeated read from the same start must ask
  // for as many rows as the first one did.
  return [&tracked, x, variable, regions = std::map<std::size_t, std::span<const SEXP>>()](
             std::size_t first, std::span<std::string_view> texts) mutable {
    // A start not seen before gets an empty span here, filled in below through the reference. If
    // that read throws, the span stays empty and the next call reads the region again.
    std::span<const SEXP>& strings = regions[first];
    if (!strings.empty()) return view_texts(strings, texts);
    // This reader ends with the call while its span stays in the map, so what the span points to
    // must belong to `tracked` and not to the reader.
    CharacterReader reader(tracked, x);
    strings = view_utf8_texts(
        reader, reader.read_character_region(first, texts.size(), NO_CHARACTER_REGION), texts,
        variable, first);
  };
}

// Picks how the writer gets at a column, as the visitor of ColumnValues. Memory is passed on as a
// pointer, and an R vector is wrapped in a reader that suits the storage.
struct SourceOpener {
  PreservedVectors& tracked;
  stata::DtaStorageType storage;
  std::string_view variable;

  dta::WriteSource operator()(const auto* memory) const { return memory; }
  // The address is that of the value inside the descriptor's own variant, so the request's columns
  // must stay in place until the file is written.
  dta::WriteSource operator()(const columns::CompactNumeric& cells) const { return &cells; }
  // SEXP is a pointer too, but this overload is the better match, because `const auto*` would have
  // to add a const.
  dta::WriteSource operator()(SEXP x) const {
    if (storage.is_numeric()) return numeric_regions(x);
    if (storage.kind == stata::StorageKind::StrL) {
      return lasting_text_regions(tracked, x, variable);
    }
    return text_regions(tracked, x, variable);
  }
};

// The texts live as long as `tracked`.
std::vector<dta::WriteValueLabelEntry> collect_value_label_entries(
    PreservedVectors& tracked, const ValueLabelTableDescriptor& table) {
  const std::vector<double> keys = read_value_label_keys(table);
  CharacterReader reader(tracked, table.labels);
  const std::span<const SEXP> labels =
      reader.read_character_region(0, keys.size(), NO_CHARACTER_REGION);
  std::vector<dta::WriteValueLabelEntry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The position goes along with the key so that a refusal can tell which entry of the table it
    // means.
    const CheckedKey key = checked_key(table.name, i, keys[i]);
    // The item's name is put together only for a label that is not already known to be UTF-8,
    // which spares the formatting for the others.
    const std::string_view text = is_ruled_utf8(labels[i])
                                      ? stored_text(labels[i])
                                      : ruled_text(labels[i], table_item(table.name, "text", i));
    entries.push_back({{.integer = key.integer, .missing = key.missing}, text});
  }
  return entries;
}

// Keeps the order of `tables`, because a column's value_label_index is used as an index into the
// result.
std::vector<dta::RegistryTable> collect_tables(PreservedVectors& tracked,
                                               std::span<const ValueLabelTableDescriptor> tables) {
  std::vector<dta::RegistryTable> registry;
  for (const auto& table : tables) {
    registry.push_back({table.name, collect_value_label_entries(tracked, table)});
  }
  return registry;
}

dta::WriteVariable describe_variable(PreservedVectors& tracked, const WriteColumnDescriptor& column,
                                     std::span<const dta::RegistryTable> tables) {
  dta::WriteVariable variable;
  variable.source = std::visit(SourceOpener{tracked, column.storage, column.name}, column.values);
  variable.transform = column.transform;
  variable.storage = column.storage;
  // Source, transform and the requested storage must be set before this call, as they are all that
  // the promotion has to go by. Its result replaces the requested storage.
  variable.storage = dta::promote_storage_to_fit(variable);
  variable.annotations = parse_stata_metadata_for_dta(column.stata_metadata,
                                                      fmt::format("variable `{}`", column.name));
  // The pointer goes into the caller's vector, which must therefore be complete before the first
  // variable is described and must not grow afterwards. The index is not checked here, so it has
  // to be below the number of tables.
  if (column.value_label_index) variable.value_labels = &tables[*column.value_label_index];
  variable.name = column.name;
  variable.format = column.format;
  variable.label = column.label;
  return variable;
}

// Runs a file operation, and says what it was for when the system refuses.
template <class Operation>
auto explained(std::string_view failure, Operation operation) {
  // Only an IoError is reworded, as "could not flush DTA output: " and the system's reason. Other
  // exceptions pass through with their type intact.
  try {
    return operation();
  } catch (const support::IoError& error) {
    throw support::EngineError(fmt::format("{}: {}", failure, error.message()));
  }
}

WritePathKind path_kind(const std::string& path) {
  struct stat entry {};
  // lstat() looks at the link itself, so a dangling link counts as SymbolicLink and not as
  // Missing. ENOENT also arises when a parent folder does not exist, and that too is Missing.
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
  // Declared before `dataset` and so destroyed after it, since the variables hold views of strings
  // that are kept alive here.
  PreservedVectors tracked;
  dta::WriteDataset dataset;
  dataset.rows = request.rows;
  dataset.label = request.label;
  dataset.annotations = parse_stata_metadata_for_dta(request.stata_metadata, "the dataset");
  const std::vector<dta::RegistryTable> tables = collect_tables(tracked, request.tables);
  for (const WriteColumnDescriptor& column : request.columns) {
    dataset.variables.push_back(describe_variable(tracked, column, tables));
  }
  dataset.timestamp = request.timestamp;

  // Whatever fails from here on, the refusal of a name as much as a full disk, takes the file away
  // again, so that the same path can be written once more.
  std::optional<support::CreatedFile> output;
  // The file is created inside the lambda so that a refusal gets its explanation; the optional
  // lets the object outlive that lambda.
  explained("could not create temporary DTA output", [&] { output.emplace(path); });
  const dta::ReplacementCounts counts =
      dta::write_dta(output->file(), dataset, check_user_interrupt);
  explained("could not flush DTA output", [&] { output->sync_and_close(); });
  // Comes after the sync because an exception before this point destroys `output` with the file
  // still marked for removal.
  output->keep();
  // The copy does not look at the size of `replaced`, which must have room for every count.
  std::ranges::copy(counts, replaced.begin());
}

WritePathKind engine_write_path_kind(std::string_view path) {
  const std::string name(path);
  return explained("could not inspect output destination", [&] { return path_kind(name); });
}

void engine_check_write_destination(std::string_view path) {
  const std::string name(path);
  try {
    // NotRegularFile crosses explained() unchanged and gets its wording in the outer handler,
    // while a system error arrives there already as an EngineError.
    explained("could not open output destination for writing",
              [&] { support::check_replaceable(name); });
  } catch (const support::NotRegularFile&) {
    throw support::EngineError("`path` is not a regular file");
  }
}

SEXP engine_put_in_place(std::string_view written, std::string_view path) {
  const std::string from(written);
  const std::string name(path);
  PreservedVectors tracked;
  DurabilityWarning warning(tracked, name);
  const int unsynced =
      explained("could not replace DTA output", [&] { return support::put_in_place(from, name); });
  // `tracked` lets go of the raw vector as this function returns, so the caller has to protect the
  // result before R allocates again.
  return std::move(warning).after_sync(unsynced);
}

}  // namespace quarvel::bridge
