/*
 * Turns an Arrow snapshot into an R data frame, or its description into an R list. A frame is
 * decoded first, then its texts are checked, its vectors allocated on the calling thread, filled
 * by a pool of workers, and finally given classes and attributes on the calling thread again. The
 * checks come before any allocation in R, so a text that R cannot hold is reported before part of
 * a frame exists. Calls into R stay on the calling thread throughout, and the workers write only
 * to memory handed to them.
 */
#include "bridge/cache/read.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/attributes.h"
#include "bridge/cache/column_pool.h"
#include "bridge/cache/fill.h"
#include "bridge/cache/restore.h"
#include "bridge/r_objects.h"
#include "bridge/r_services.h"
#include "core/support/checked.h"
#include "core/support/pages.h"

namespace quarvel::bridge {
namespace {

// 64 MiB, or 67108864 bytes.
constexpr std::uint64_t COLLECTION_THRESHOLD_BYTES = std::uint64_t{64} << 20;
// The most that R's vector of a column takes for a cell, a string's own bytes apart: what the read
// allocates once the decode is done.
constexpr std::uint64_t R_VECTOR_BYTES_PER_CELL = sizeof(double);

// R cannot see how much memory a dropped compact column holds, so it is in no hurry to collect one.
void relieve_memory() {
  // A collection walks R's whole heap, so it is worth its time only when the compact columns still
  // alive hold a good deal of memory.
  if (columns::owned_numeric_live_bytes() <= COLLECTION_THRESHOLD_BYTES) return;
  collect_garbage();
}

// A skip that is not a positive number skips nothing, and one past the last row skips them all; an
// infinite one is refused, in the words of a .dta read, rather than taken to skip nothing.
cache::RowWindow row_window_of(RowBounds bounds) {
  // Must precede the test below, where an infinite skip would fail isfinite and pass for no skip
  // at all.
  if (bounds.skip == std::numeric_limits<double>::infinity()) {
    throw support::EngineError(INVALID_SKIP);
  }
  cache::RowWindow window;
  if (bounds.skip > 0 && std::isfinite(bounds.skip)) {
    // Fractions are dropped, so 2.9 skips 2 rows. A finite value too large for 64 bits, such as
    // 1e300, gives no exact cast and becomes the largest skip there is.
    window.skip = support::exact_cast<std::uint64_t>(std::trunc(bounds.skip))
                      .value_or(std::numeric_limits<std::uint64_t>::max());
  }
  // A negative or NaN limit, or one above 2^53, leaves the window's default in place. The bounds
  // also keep the cast defined, which drops a fraction: 10.7 reads 10 rows.
  if (bounds.n_max >= 0 && bounds.n_max <= 0x1p53) {
    window.n_max = static_cast<std::uint64_t>(bounds.n_max);
  }
  return window;
}

cache::ArrowReadOptions read_options_of(const ArrowReadRequest& request) {
  // The row limit is R's largest int. Designated initializers have to follow the order in which
  // the struct declares its fields.
  cache::ArrowReadOptions options{.window = row_window_of(request.rows),
                                  .max_rows = std::numeric_limits<int>::max(),
                                  .threads = request.threads,
                                  .verify = request.verify,
                                  .profile = request.profile,
                                  .datasig = request.datasig,
                                  .source_rows = request.source_rows,
                                  .kept_bytes_per_cell = R_VECTOR_BYTES_PER_CELL};
  if (request.columns) {
    const auto positions = collect_projected_columns(*request.columns);
    // The projection is set even when the list of positions is empty, so a choice of no columns
    // stays distinct from no choice.
    options.projection.emplace(positions.begin(), positions.end());
  }
  return options;
}

void prepare_fill_output(PreservedVectors& tracked, PreparedColumn& column, std::size_t rows) {
  const auto allocate = [&](SEXPTYPE type, auto data_of) {
    column.vector = alloc_tracked_vector(tracked, type, rows);
    // The destination is a view of the R vector's own memory, valid for as long as the vector is
    // kept alive. Its length comes from the element type that the accessor returns.
    column.destination = std::as_writable_bytes(std::span(data_of(column.vector), rows));
  };
  switch (column.plan) {
    case FillPlan::OwnedCompact:
    case FillPlan::DictStrings:
    // These plans leave the destination empty: the first two return their own storage from the
    // fill, and strings with nulls are made by R later.
    case FillPlan::StringsWithNulls: return;
    case FillPlan::LogicalValues: return allocate(LGLSXP, LOGICAL);
    case FillPlan::IntegerValues:
    case FillPlan::FactorCodes: return allocate(INTSXP, INTEGER);
    case FillPlan::RawBytes: return allocate(RAWSXP, RAW);
    // The remaining plans all write doubles. A new plan that writes anything else needs its own
    // case here, in step with the casts in fill_column, or it would write through the wrong type.
    default: return allocate(REALSXP, REAL);
  }
}

std::vector<PreparedColumn> prepare_columns(PreservedVectors& tracked,
                                            const cache::ArrowReadResult& read,
                                            bool numeric_altrep) {
  std::vector<PreparedColumn> columns;
  std::vector<support::MutableBytes> destinations;
  for (const cache::DecodedArrowColumn& column : read.columns) {
    check_user_interrupt();
    columns.push_back({column, plan_column_fill(column, numeric_altrep)});
    prepare_fill_output(tracked, columns.back(), read.rows);
    // Stays valid when the vector of columns grows and moves its elements, since the span points
    // into R's memory and not into the element.
    destinations.push_back(columns.back().destination);
  }
  // Called once for all columns together, after the last allocation and before any worker writes.
  support::prepare_pages(destinations);
  return columns;
}

void fill_r_columns(std::span<PreparedColumn> columns, std::size_t rows, std::size_t threads) {
  std::vector<PreparedColumn*> work;
  for (PreparedColumn& column : columns) {
    // Strings with nulls are left out because making them calls R. The pointers stay good because
    // the columns are not added to or moved during the fill.
    if (column.plan != FillPlan::StringsWithNulls) work.push_back(&column);
  }
  const auto fill = [&](support::Task task) {
    // A task works on one column of its own, so the workers need no lock between them.
    PreparedColumn& column = *work[task.index];
    column.output = fill_column(column.decoded, column.plan, rows, column.destination.data(), [&] {
      // R may be asked about interrupts only on its own thread, and the check can throw. Other
      // workers learn that the work was given up from abandoned(), and a false result tells the
      // fill to stop.
      if (task.on_calling_thread()) check_user_interrupt();
      return !task.abandoned();
    });
  };
  run_column_pool(work.size(), rows, {threads, support::CACHE_FILL_WORKERS}, fill);
}

void set_frame_attributes(PreservedVectors& tracked, SEXP frame,
                          const cache::ArrowReadResult& read) {
  const auto set_text = [&](const char* name, std::string_view text) {
    set_named_attribute(frame, name, r_string_scalar(tracked, text));
  };
  // An empty document lets the lines below read labels and notes without asking each time whether
  // the file had a profile.
  const cache::DatasetDocument no_profile;
  const cache::DatasetDocument& dataset = read.dataset ? *read.dataset : no_profile;

  attach_attribute(frame, R_NamesSymbol,
                   r_texts(tracked, read.columns, &cache::DecodedArrowColumn::name));
  set_row_names(tracked, frame, read.rows);
  set_data_frame_class(tracked, frame);
  if (!dataset.label.empty()) set_text("label", dataset.label);
  if (dataset.output_container) set_text("quarvel.output.container", *dataset.output_container);
  // Asks read.dataset and not the local document, which exists in either case. The attribute is
  // set for every frame, as 1 or 0.
  set_named_attribute(frame, "quarvel.profiled", r_integer_scalar(tracked, read.dataset ? 1 : 0));
  set_notes_and_characteristics(tracked, frame, dataset.notes, dataset.characteristics);
  if (read.datasig) set_text("datasig", *read.datasig);
  if (read.source_rows) set_source_rows_attribute(tracked, frame, *read.source_rows);
}

void check_value_labels_fit_r(const cache::ValueLabelTables& tables) {
  std::size_t position = 0;
  for (const auto& [name, entries] : tables) {
    // A name that holds a NUL cannot be quoted, so the table is given by its position. Once the
    // name has passed, its texts can be reported under it.
    require_no_nul(name, "the name of value-label table {}", ++position);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      require_no_nul(entries[i].label, "value-label table `{}` text {}", name, i + 1);
    }
  }
}

// Columns count from 1.
void check_descriptions_fit_r(const cache::ArrowMetadataResult& metadata) {
  for (std::size_t i = 0; i < metadata.columns.size(); ++i) {
    const cache::ArrowColumnDescription& column = metadata.columns[i];
    // The name is checked first because the next message prints it. A column without a value-label
    // table passes that next check.
    require_no_nul(column.name, fmt::runtime(COLUMN_NAME), i + 1);
    require_no_nul(column.value_labels.value_or(""), "the value-label table of column `{}`",
                   column.name);
  }
  if (metadata.dataset) check_value_labels_fit_r(metadata.dataset->value_labels);
}

SEXP r_value_label_tables(PreservedVectors& tracked, const cache::ValueLabelTables& tables) {
  SEXP list = alloc_tracked_vector(tracked, VECSXP, tables.size());
  std::vector<std::string_view> names;
  for (const auto& [name, entries] : tables) {
    // The number of names so far is the index of this table, so the name must be added after the
    // element is set. The list is tracked before its elements are made, because making them can
    // start a collection.
    SET_VECTOR_ELT(list, std::ssize(names), r_value_labels_from_entries(tracked, entries));
    names.push_back(name);
  }
  attach_attribute(list, R_NamesSymbol, r_texts(tracked, names));
  return list;
}

// The texts that describe the frame and its columns, each named where it cannot be an R string.
// Columns count from 1 in the order read, and tables in the order of their names.
void check_descriptions_fit_r(const cache::ArrowReadResult& read) {
  for (std::size_t i = 0; i < read.columns.size(); ++i) {
    const cache::DecodedArrowColumn& column = read.columns[i];
    require_no_nul(column.name, fmt::runtime(COLUMN_NAME), i + 1);
    require_no_nul(time_zone_of(column).value_or(""), "the time zone of column `{}`", column.name);
    // The name and time zone are checked above this line because a column without a profile can
    // have them too; label and format come from the profile alone.
    if (!column.profile) continue;
    require_no_nul(column.profile->label, "the label of column `{}`", column.name);
    require_no_nul(column.profile->format, "the format of column `{}`", column.name);
  }
  if (!read.dataset) return;
  require_no_nul(read.dataset->label, "the dataset label");
  check_value_labels_fit_r(read.dataset->value_labels);
}

SEXP read_frame(const cache::ArrowSnapshot& snapshot, const cache::ArrowReadOptions& options,
                const ArrowReadRequest& request) {
  // Declared first and so destroyed last, after the restorer and the prepared columns that work
  // from it.
  const cache::ArrowReadResult read =
      cache::read_arrow_file(snapshot, options, check_user_interrupt);
  for (const cache::DecodedArrowColumn& column : read.columns) {
    // The skip is passed so that an error gives the row's number in the file and not in the
    // window.
    check_texts_fit_r(column, options.window.skip);
  }
  check_descriptions_fit_r(read);

  PreservedVectors tracked;
  SEXP frame = alloc_tracked_vector(tracked, VECSXP, read.columns.size());
  ColumnRestorer restorer(tracked, read);
  // All vectors must exist before the pool starts, since the workers cannot allocate in R.
  std::vector<PreparedColumn> columns = prepare_columns(tracked, read, request.numeric_altrep);
  fill_r_columns(columns, read.rows, request.threads);
  R_xlen_t position = 0;
  for (PreparedColumn& column : columns) {
    check_user_interrupt();
    // Runs after the fill has ended, because restoring a class calls R and needs the finished
    // output. The column then becomes an element of the frame, in file order or in the order of
    // the projection.
    SET_VECTOR_ELT(frame, position++, restorer.restore_column_classes(column));
  }
  set_frame_attributes(tracked, frame, read);
  return frame;
}

}  // namespace

cache::ArrowSnapshot open_arrow(std::string_view path) {
  return cache::ArrowSnapshot::open(std::string(path));
}

SEXP read_arrow(const cache::ArrowSnapshot& snapshot, const ArrowReadRequest& request) {
  // Comes before the decode, so that memory held by dropped columns can be released before the new
  // read asks for more.
  relieve_memory();
  // The lambda uses the options it is handed and not those of the request, as they may differ.
  // read_frame starts from nothing at each call and shares no partial result with another.
  return cache::with_followed_advice(read_options_of(request),
                                     [&](const cache::ArrowReadOptions& options) {
                                       return read_frame(snapshot, options, request);
                                     });
}

SEXP arrow_metadata(const cache::ArrowSnapshot& snapshot, bool profile, bool summaries,
                    RowBounds rows) {
  using Description = cache::ArrowColumnDescription;
  cache::ArrowMetadataResult metadata = cache::read_arrow_metadata(
      snapshot, {profile, summaries, row_window_of(rows)}, check_user_interrupt);
  check_descriptions_fit_r(metadata);
  // Done after the checks, so that a file without a profile still gives a list of tables, with no
  // elements.
  if (!metadata.dataset) metadata.dataset.emplace();
  const auto table_name = [](const Description& column) {
    // The result is a view into the column, which is why the lambda takes it by reference; a
    // column without a table gives an empty text.
    return column.value_labels ? std::string_view(*column.value_labels) : "";
  };

  PreservedVectors tracked;
  // The elements of a braced list are evaluated from left to right, and each is tracked before the
  // next allocation could collect it. The list returned has no names, so callers depend on this
  // order.
  const SEXP parts[] = {r_texts(tracked, metadata.columns, &Description::name),
                        r_texts(tracked, metadata.columns, &Description::r_type),
                        r_texts(tracked, metadata.columns, table_name),
                        r_value_label_tables(tracked, metadata.dataset->value_labels)};
  SEXP list = alloc_tracked_vector(tracked, VECSXP, std::size(parts));
  for (R_xlen_t i = 0; i < std::ssize(parts); ++i) SET_VECTOR_ELT(list, i, parts[i]);
  return list;
}

}  // namespace quarvel::bridge
