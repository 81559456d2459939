/*
 * Encodes the columns of a data frame and either writes them as a cache file or computes their
 * signature. Both ways go through assemble_arrow_save(), which describes each column, captures its
 * R data as inputs and has a pool of workers encode them. The assembly and the replacement counts
 * travel together in an AssembledFrame, in the order of the spec's columns. A save reports the
 * replacements to R, while a signature is refused if there are any.
 */
#include "bridge/cache/save.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/cache/arrays.h"
#include "bridge/cache/column_pool.h"
#include "bridge/cache/encode.h"
#include "bridge/cache/preset_documents.h"
#include "bridge/r_objects.h"
#include "bridge/r_services.h"
#include "core/cache/signature.h"
#include "core/cache/writer.h"

namespace quarvel::bridge {
namespace {

// Save also runs the metadata preflight; Signature goes without it.
enum class AssemblyMode : bool { Save, Signature };

struct AssembledFrame {
  cache::ArrowSaveAssembly assembly;
  // One count for each of assembly.columns, at the same index.
  std::vector<std::uint64_t> replacements;
};

// The label must match exactly, so `LZ4` is refused.
arrow::Compression parse_compression(std::string_view label) {
  if (label == "uncompressed") return arrow::Compression::Uncompressed;
  if (label == "lz4") return arrow::Compression::Lz4;
  if (label == "zstd") return arrow::Compression::Zstd;
  throw support::EngineError(fmt::format("unknown compression `{}`", label));
}

// Pairs names with documents by index, so `documents` must hold no more entries than the spec has
// columns, in the same order.
cache::ArrowMetadataPreflight preflight(const ArrowSpec& spec,
                                        const cache::DatasetDocument& dataset,
                                        std::span<const cache::ArrowFieldProfile> documents) {
  std::vector<cache::PreflightColumn> columns;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    columns.push_back({spec.columns[i].name, documents[i]});
  }
  return cache::preflight_arrow_metadata(dataset, columns);
}

std::vector<ColumnInput> capture_columns(const ArrowSpec& spec,
                                         std::vector<cache::ArrowFieldProfile> documents) {
  std::vector<ColumnInput> inputs;
  inputs.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // Interrupts are checked between columns, before the workers start.
    check_user_interrupt();
    inputs.push_back(prepare_column_input(spec.columns[i], std::move(documents[i])));
  }
  return inputs;
}

void encode_columns(std::vector<ColumnInput> inputs, std::size_t threads, AssembledFrame& frame) {
  // The first column speaks for all, as the columns of a data frame have one length. A frame
  // without columns counts as 0 rows.
  const std::size_t rows = inputs.empty() ? 0 : inputs.front().column.rows;
  // Each task writes its own slot, so workers need no lock and the columns keep their order
  // whichever finishes first.
  std::vector<std::optional<EncodedColumn>> encoded(inputs.size());
  const auto encode = [&](support::Task task) {
    // A copy, which shares the strings' buffers: a worker that runs out of memory hands the
    // column back to be encoded again.
    encoded[task.index] = encode_r_column(inputs[task.index]);
  };
  run_column_pool(inputs.size(), rows, {threads, support::CACHE_SAVE_WORKERS}, encode);
  for (std::optional<EncodedColumn>& column : encoded) {
    // value() throws if a slot was left empty, so a column that was not encoded cannot go missing
    // unnoticed.
    frame.assembly.columns.push_back(std::move(column.value().column));
    frame.replacements.push_back(column.value().replacements);
  }
}

AssembledFrame assemble_arrow_save(const ArrowSpec& spec, std::size_t threads, AssemblyMode mode) {
  AssembledFrame frame;
  frame.assembly.dataset = dataset_document_of(spec);
  std::vector<cache::ArrowFieldProfile> documents;
  for (const ArrowColumnDescriptor& column : spec.columns) {
    check_user_interrupt();
    documents.push_back(preset_field_document(column, spec.tables));
  }
  if (mode == AssemblyMode::Save) {
    // Has to come before the documents are moved into capture_columns() below, which leaves them
    // empty.
    frame.assembly.preflight = preflight(spec, frame.assembly.dataset, documents);
  }
  encode_columns(capture_columns(spec, std::move(documents)), threads, frame);
  return frame;
}

// No read would accept the file.
void refuse_duplicate_levels(const cache::ArrowSaveAssembly& assembly) {
  for (const cache::ArrowSaveColumn& column : assembly.columns) {
    // Columns without a dictionary give null and have no levels to compare.
    if (const arrow::Array* levels = column.source.dictionary_values()) {
      check_distinct_levels(column.name, *levels);
    }
  }
}

// Counts of 0, 2 and 1 for columns a, b and c give "`b` (2), `c` (1)". The text is empty when no
// value was replaced, and frame_datasig() relies on that.
std::string lossy_columns_list(const AssembledFrame& frame) {
  std::string list;
  for (std::size_t i = 0; i < frame.replacements.size(); ++i) {
    if (frame.replacements[i] == 0) continue;
    list += fmt::format("{}`{}` ({})", list.empty() ? "" : ", ", frame.assembly.columns[i].name,
                        frame.replacements[i]);
  }
  return list;
}

}  // namespace

ArrowSaveResult save_arrow(const ArrowSpec& spec, const ArrowSaveRequest& request) {
  const std::string path(request.path);
  cache::check_output_path(path);
  // The path and the compression are checked before the columns are encoded, so a bad argument
  // fails before the costly work.
  const arrow::Compression compression = parse_compression(request.compression);
  const AssembledFrame frame = assemble_arrow_save(spec, request.threads, AssemblyMode::Save);
  refuse_duplicate_levels(frame.assembly);
  // Made first, since nothing may fail once the file has taken its place.
  PreservedVectors tracked;
  // Doubles, because R's integers have 32 bits and a count has 64. A double holds counts exactly
  // up to 2^53.
  SEXP counts = alloc_tracked_vector(tracked, REALSXP, frame.replacements.size());
  DurabilityWarning warning(tracked, path);
  const int unsynced = cache::write_arrow_file(path, frame.assembly,
                                               {compression, request.threads, request.checksums},
                                               check_user_interrupt);
  // Only copies into a vector that is already there, so this step allocates nothing after the file
  // is written.
  std::copy(frame.replacements.begin(), frame.replacements.end(), REAL(counts));
  return {counts, std::move(warning).after_sync(unsynced)};
}

SEXP frame_datasig(const ArrowSpec& spec, std::size_t threads) {
  // Works on a copy, so that dropping the container leaves the caller's spec as it was and keeps
  // the container out of the signature.
  ArrowSpec content = spec;
  content.container.reset();
  const AssembledFrame frame = assemble_arrow_save(content, threads, AssemblyMode::Signature);
  // The signature would otherwise describe the replaced values and not those in the frame. The
  // message names each such column with its count.
  if (const std::string lossy = lossy_columns_list(frame); !lossy.empty()) {
    throw support::EngineError("cannot compute datasig after lossy numeric replacements in " +
                               lossy);
  }
  PreservedVectors tracked;
  return r_string_scalar(tracked,
                         cache::compute_datasig(frame.assembly, threads, check_user_interrupt));
}

}  // namespace quarvel::bridge
