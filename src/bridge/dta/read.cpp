/*
 * Checks R's arguments for reading a DTA file, opens the file, and gives back either a data frame
 * or a description of its variables. engine_read_dta() and engine_dta_metadata() open the file for
 * a single call. PreparedDtaRead opens it once, so that metadata() can be asked before read() uses
 * the reader up. Both kinds of read end in read_dta_into_frame(), where a FrameBuilder receives
 * the decoded cells.
 */
#include "bridge/dta/read.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "bridge/arguments.h"
#include "bridge/attributes.h"
#include "bridge/dta/frame_builder.h"
#include "bridge/r_objects.h"
#include "bridge/r_services.h"

namespace quarvel::bridge {
namespace {

using dta::DtaReader;
using dta::DtaVariable;

// What the reader opens: the path as the system's bytes, which need not be UTF-8.
std::string path_copy(const DtaSource& source) { return std::string(source.path); }

std::optional<dta::TextEncoding> parse_encoding_argument(const DtaSource& source) {
  // No encoding given is not an error: it is passed on as absent for open_dta() to deal with.
  if (!source.encoding) return std::nullopt;
  return dta::parse_text_encoding(*source.encoding);
}

DtaReader open_source(const DtaSource& source) {
  const std::string path = path_copy(source);
  return dta::open_dta(path, parse_encoding_argument(source));
}

std::uint64_t parse_row_count(double count, const char* failure) {
  constexpr double LARGEST_EXACT = 0x1p53;
  // Written as a negated condition so that NaN, for which each comparison is false, is refused
  // too. 2.5 fails the trunc test, -1 the lower bound and 1e16 the upper one, since doubles above
  // 2^53 no longer hold every whole number.
  if (!(count >= 0 && count <= LARGEST_EXACT && std::trunc(count) == count)) {
    throw support::EngineError(failure);
  }
  return static_cast<std::uint64_t>(count);
}

dta::RowWindow parse_row_window(const DtaSelection& selection) {
  dta::RowWindow window;
  window.skip = parse_row_count(selection.skip, INVALID_SKIP);
  // Infinity means no limit and leaves n_max unset. For skip there is no such case, so an infinite
  // skip is refused.
  if (selection.n_max != std::numeric_limits<double>::infinity()) {
    window.n_max = parse_row_count(selection.n_max, "invalid n_max value");
  }
  return window;
}

// All but the row window, which is checked after the encoding.
dta::ReadRequest request_columns(const DtaSelection& selection) {
  dta::ReadRequest request;
  // Without a choice of columns the projection stays unset.
  if (selection.columns) request.projection = collect_projected_columns(*selection.columns);
  request.threads = selection.threads;
  request.compact = selection.compact;
  return request;
}

SEXP read_dta_into_frame(const DtaReader& reader, const dta::ReadRequest& request) {
  const std::uint64_t observations = reader.metadata.observation_count;
  // Checks the rows that the window leaves, not those of the whole file, and does so before any
  // vector is made.
  check_window_rows(request.window.rows_of(observations));

  PreservedVectors tracked;
  FrameBuilder builder(tracked, reader.metadata);
  // The read runs first, as the argument, and fills the builder's vectors; finish() then wraps
  // them.
  SEXP frame = builder.finish(dta::read_dta_data(reader, request, builder, check_user_interrupt));
  // True for an explicit limit of 0, and false when n_max is unset. A frame read without rows thus
  // still tells how many observations the file has, whatever the skip.
  if (request.window.n_max == 0U) set_source_rows_attribute(tracked, frame, observations);
  return frame;
}

std::string_view r_storage_name(const DtaVariable& variable) {
  return variable.type.is_numeric() ? stata::storage_name(variable.type.numeric_kind())
                                    : "character";
}

// Gives a character vector of names, with the rest as attributes. The storage and label-table
// names run parallel to it, one for each variable; the format version is a single integer.
SEXP describe_variables(PreservedVectors& tracked, std::span<const DtaVariable> variables,
                        stata::Release release) {
  SEXP names = r_texts(tracked, variables, &DtaVariable::name);
  set_named_attribute(names, "dta_storage", r_texts(tracked, variables, r_storage_name));
  set_named_attribute(names, "dta_format_version", r_integer_scalar(tracked, release));
  set_named_attribute(names, "dta_value_label_names",
                      r_texts(tracked, variables, &DtaVariable::value_label_name));
  return names;
}

// Covers all the tables that the reader returns, whichever variables were asked for. List elements
// and names both follow the order of `tables`.
SEXP value_label_registry(PreservedVectors& tracked, const DtaReader& reader) {
  const std::vector<dta::ValueLabelTable> tables = dta::read_value_label_tables(reader);
  SEXP registry = alloc_tracked_vector(tracked, VECSXP, tables.size());
  R_xlen_t position = 0;
  for (const dta::ValueLabelTable& table : tables) {
    check_user_interrupt();
    SET_VECTOR_ELT(registry, position++, r_value_labels(tracked, table));
  }
  attach_attribute(registry, R_NamesSymbol, r_texts(tracked, tables, &dta::ValueLabelTable::name));
  return registry;
}

}  // namespace

SEXP engine_dta_metadata(const DtaSource& source, VariableWindow window, bool with_value_labels) {
  const DtaReader reader = open_source(source);
  std::span variables(reader.metadata.variables);
  // Both bounds are clamped, since subspan() and first() must not go past the end. Of 10
  // variables, offset 8 with count 5 gives the last two, and offset 12 gives none.
  variables = variables.subspan(std::min(window.offset, variables.size()));
  variables = variables.first(std::min(window.count, variables.size()));

  PreservedVectors tracked;
  SEXP result = describe_variables(tracked, variables, reader.metadata.release);
  if (with_value_labels) {
    set_named_attribute(result, "dta_value_label_registry", value_label_registry(tracked, reader));
  }
  return result;
}

SEXP engine_read_dta(const DtaSource& source, const DtaSelection& selection) {
  // The columns, the encoding and the row window are checked in this order, and the file is opened
  // last, so a bad argument is reported before the file is touched.
  const std::string path = path_copy(source);
  dta::ReadRequest request = request_columns(selection);
  const auto encoding = parse_encoding_argument(source);
  request.window = parse_row_window(selection);
  return read_dta_into_frame(dta::open_dta(path, encoding), request);
}

PreparedDtaRead::PreparedDtaRead(const DtaSource& source) : reader_(open_source(source)) {}

// Has to be called before read(), which empties reader_.
SEXP PreparedDtaRead::metadata() const {
  PreservedVectors tracked;
  return describe_variables(tracked, reader_->metadata.variables, reader_->metadata.release);
}

SEXP PreparedDtaRead::read(const DtaSelection& selection) {
  // Takes the reader out before anything is checked, so a read that fails, even on a bad argument,
  // uses it up as well. The local copy closes its life with this call.
  const std::optional<DtaReader> reader = std::exchange(reader_, std::nullopt);
  if (!reader) throw support::EngineError("prepared DTA read was already consumed");
  dta::ReadRequest request = request_columns(selection);
  request.window = parse_row_window(selection);
  return read_dta_into_frame(*reader, request);
}

}  // namespace quarvel::bridge
