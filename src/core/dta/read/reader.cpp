/*
 * Opens a .dta file and reads its metadata, its rows and its value labels. open_dta builds the
 * DtaReader that the other two entry points take. A data read passes through a plan, a check of
 * the data section, the creation of the outputs and their filling, and ends with the value labels.
 * The plan's list of variables ties these steps together: it sets the order of the outputs and,
 * under a projection, which label tables are kept.
 */
#include "core/dta/read/reader.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "core/dta/read/header.h"
#include "core/dta/read/input.h"
#include "core/dta/read/observations.h"
#include "core/dta/read/plan.h"
#include "core/dta/read/value_labels.h"

namespace quarvel::dta {
namespace {

// Runs the call and turns the file layer's exceptions into DtaReadErrors, so that callers have one
// type to catch. Other exceptions pass through unchanged.
template <class Call>
auto in_context(std::string_view context, Call call) {
  try {
    return call();
  } catch (const support::IoError& refusal) {
    throw DtaReadError::io(context, 0, refusal.kind());
  } catch (const support::NotRegularFile&) {
    throw DtaReadError("`file` is not a regular file");
  }
}

// Picks the metadata parser by how the file begins. An empty file skips the first read and falls
// through to the signature error.
DtaMetadata read_dta_metadata(const support::File& file, std::optional<TextEncoding> encoding) {
  constexpr std::string_view CONTEXT = "reading signature";
  const std::uint64_t length = in_context("determining file length", [&] { return file.size(); });
  FileCursor in(file);
  if (length > 0) {
    const auto first = in.read_number<std::uint8_t>(CONTEXT);
    // A first byte of 114 leads to the legacy parser. One of 118 does not, because tagged releases
    // begin with a text signature instead of a bare number.
    if (stata::is_known_release(first) && !is_tagged(first)) {
      return read_legacy_metadata(in, first, length, encoding);
    }
  }
  // The length is compared first, so that a short file is reported as unrecognized without asking
  // for bytes past its end.
  if (length >= TAGGED_SIGNATURE.size() &&
      in.read_at(0, TAGGED_SIGNATURE.size(), CONTEXT) == TAGGED_SIGNATURE) {
    return read_tagged_metadata(in, length, encoding);
  }
  throw DtaReadError("not a valid .dta file: unrecognized format signature");
}

bool keeps_cells(stata::DtaStorageType type, bool compact) {
  return compact && type.is_numeric() && is_compact(type.numeric_kind());
}

// The width of a numeric column's cells in its output; 0 for the others.
std::size_t output_width(stata::DtaStorageType type, bool compact) {
  if (!type.is_numeric()) return 0;
  return keeps_cells(type, compact) ? type.cell_width() : sizeof(double);
}

// Saturates: so many bytes cannot be had anyway.
std::size_t numeric_output_bytes(const DtaMetadata& metadata, const ObservationPlan& plan,
                                 bool compact) {
  // Bytes per row over the numeric columns: a double and a compact two-byte column give 10, so
  // 1000 rows take 10000 bytes.
  std::size_t width = 0;
  for (const std::uint32_t variable : plan.variables) {
    width += output_width(metadata.variables[variable].type, compact);
  }
  return support::checked_mul(plan.rows, width).value_or(SIZE_MAX);
}

// Keeps the plan's order, so that outputs[i] belongs to plan.variables[i]. The sink must hear of
// all columns before it is asked for the memory of one.
std::vector<ColumnOutput> create_outputs(const DtaMetadata& metadata, const ObservationPlan& plan,
                                         bool compact, OutputSink& sink) {
  sink.create_columns(plan.variables, numeric_output_bytes(metadata, plan, compact));
  std::vector<ColumnOutput> outputs;
  outputs.reserve(plan.variables.size());
  for (const std::uint32_t variable : plan.variables) {
    const stata::DtaStorageType type = metadata.variables[variable].type;
    // The position in the result, not in the file: with variables 7 and 2 planned, variable 2 gets
    // column 1.
    const std::size_t column = outputs.size();
    if (!type.is_numeric()) {
      outputs.push_back({variable, columns::StringColumnBuilder(plan.rows)});
    } else if (keeps_cells(type, compact)) {
      // Needs no overflow check: these cells take no more room than in the file, whose length
      // already bounds the rows.
      const std::size_t bytes = plan.rows * type.cell_width();
      outputs.push_back({variable, CompactOutput{sink.allocate_cells(column, bytes)}});
    } else {
      outputs.push_back({variable, DoubleOutput{sink.allocate_doubles(column, plan.rows)}});
    }
  }
  return outputs;
}

std::vector<ValueLabelTable> read_all_tables(const DtaReader& reader,
                                             const support::InterruptPoll& poll) {
  return read_value_label_section(
      reader, [](std::string_view) { return true; }, poll);
}

std::vector<ValueLabelTable> read_tables_of(std::span<const std::uint32_t> variables,
                                            const DtaReader& reader,
                                            const support::InterruptPoll& poll) {
  // The views borrow from the reader's metadata, which outlives this call. Variables that share a
  // table add its name once.
  std::unordered_set<std::string_view> names;
  for (const std::uint32_t variable : variables) {
    names.insert(reader.metadata.variables[variable].value_label_name);
  }
  names.erase("");
  return read_value_label_section(
      reader, [&](std::string_view name) { return names.contains(name); }, poll);
}

}  // namespace

DtaReader open_dta(const std::string& path, std::optional<TextEncoding> encoding) {
  support::File file = in_context("opening file", [&] { return support::File::open(path); });
  DtaMetadata metadata = read_dta_metadata(file, encoding);
  return {std::move(file), std::move(metadata)};
}

std::vector<ValueLabelTable> read_value_label_tables(const DtaReader& reader) {
  return read_all_tables(reader, support::never_interrupted);
}

ReadOutput read_dta_data(const DtaReader& reader, const ReadRequest& request, OutputSink& sink,
                         const support::InterruptPoll& poll) {
  const ObservationPlan plan = build_observation_plan(reader.metadata, request);
  poll();
  check_data_section(reader);
  ReadOutput output;
  output.rows = plan.rows;
  output.columns = create_outputs(reader.metadata, plan, request.compact, sink);
  read_observations(reader, plan, output.columns, poll);
  poll();
  // An empty projection differs from none: it names no variable, so no table is kept, while
  // without a projection even tables that no variable uses are returned.
  output.value_labels = request.projection ? read_tables_of(plan.variables, reader, poll)
                                           : read_all_tables(reader, poll);
  poll();
  return output;
}

}  // namespace quarvel::dta
