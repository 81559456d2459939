/*
 * Supplies the memory that a DTA read decodes into and then turns it into a finished data frame.
 * create_columns() must come first, since it makes the list that allocate() puts each vector into.
 * Once the reader is done, finish() swaps each bare vector for its wrapped form, sets the column
 * attributes and then those of the frame. SharedLabels makes the value labels once per table for
 * all selected columns. Engine errors raised by these steps reach the reader as output failures,
 * except for running out of memory.
 */
#include "bridge/dta/frame_builder.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "bridge/attributes.h"
#include "bridge/r_services.h"
#include "core/columns/compact_numeric.h"
#include "core/stata/missing.h"

namespace quarvel::bridge {
namespace {

using dta::DtaVariable;

// Runs the action and returns its result. Exceptions other than the two named here pass through as
// they are.
template <class Action>
auto as_output_step(Action action) {
  try {
    return action();
  } catch (const support::OutOfMemory&) {
    // Handlers are tried in order, so this one keeps an out-of-memory error from being reworded as
    // an output failure below.
    throw;
  } catch (const support::EngineError& error) {
    throw dta::DtaReadError::output_failed(error.message());
  }
}

// The value labels of the selected variables, each table made into an R vector once.
class SharedLabels {
 public:
  // Works in three passes: note the tables that selected variables name, count the users of each
  // over the whole file, then make R vectors for the noted ones. Tables that no selected variable
  // names get no R vector.
  SharedLabels(PreservedVectors& tracked, const dta::DtaMetadata& metadata,
               const dta::ReadOutput& output) {
    for (const dta::ColumnOutput& column : output.columns) {
      const std::string& name = metadata.variables[column.variable].value_label_name;
      // The keys are views of the names in the metadata, which must outlive this object. An empty
      // name is never entered, so find() gives null for a variable without labels.
      if (!name.empty()) tables_.try_emplace(name);
    }
    for (const DtaVariable& variable : metadata.variables) {
      // Counts unselected variables too. If `q1` and `q2` both use table `yesno` and `q1` alone is
      // read, users is still 2.
      if (Table* table = find(variable.value_label_name)) ++table->users;
    }
    for (std::size_t i = 0; i < output.value_labels.size(); ++i) {
      if (support::is_poll_point(i)) check_user_interrupt();
      // Of two tables with one name, the first counts.
      Table* table = find(output.value_labels[i].name);
      if (table != nullptr && table->labels == nullptr) {
        table->labels = r_value_labels(tracked, output.value_labels[i]);
      }
    }
  }

  // A table that bears its only user's name needs no name of its own.
  void describe(const DtaVariable& variable, ColumnMetadata& column) {
    const Table* table = find(variable.value_label_name);
    if (table == nullptr) return;
    // Null when the file lacks the table; the table's name may still be recorded below.
    column.labels = table->labels;
    if (table->users > 1 || variable.value_label_name != variable.name) {
      column.value_label_name = variable.value_label_name;
    }
  }

 private:
  struct Table {
    SEXP labels = nullptr;  // stays null when the file lacks the table
    std::size_t users = 0;  // in the whole file, selected or not
  };

  Table* find(std::string_view name) {
    const auto found = tables_.find(name);
    return found == tables_.end() ? nullptr : &found->second;
  }

  std::unordered_map<std::string_view, Table> tables_;
};

ColumnMetadata describe_column(const DtaVariable& variable, SharedLabels& labels) {
  ColumnMetadata column;
  column.storage = variable.type;
  column.format = variable.format;
  column.label = variable.label;
  column.notes = variable.annotations.notes;
  column.characteristics = variable.annotations.characteristics;
  labels.describe(variable, column);
  return column;
}

}  // namespace

SEXP r_value_labels(PreservedVectors& tracked, const dta::ValueLabelTable& table) {
  return r_value_labels(tracked, table.entries.size(), [&](std::size_t i) {
    const dta::ValueLabelEntry& entry = table.entries[i];
    // An ordinary entry keeps its integer as a double. Otherwise the missing code becomes a tagged
    // NA, and entry.value is not used.
    if (entry.missing == stata::NOT_MISSING) {
      return LabelledValue{static_cast<double>(entry.value), entry.text};
    }
    return LabelledValue{stata::tagged_na_from_code(entry.missing), entry.text};
  });
}

void FrameBuilder::create_columns(std::span<const std::uint32_t> variables,
                                  std::size_t numeric_bytes) {
  const auto name_of = [&](std::uint32_t variable) -> std::string_view {
    return metadata_.variables[variable].name;
  };
  // Stands outside as_output_step(), so an error from here keeps its own type.
  make_room_for_vectors(numeric_bytes);
  as_output_step([&] {
    frame_ = alloc_tracked_vector(tracked_, VECSXP, variables.size());
    attach_attribute(frame_, R_NamesSymbol, r_texts(tracked_, variables, name_of));
  });
}

// The bytes belong to an R raw vector that the frame holds, so the reader writes straight into R's
// memory and must not free it.
support::MutableBytes FrameBuilder::allocate_cells(std::size_t column, std::size_t bytes) {
  return {reinterpret_cast<std::byte*>(RAW(allocate(column, RAWSXP, bytes))), bytes};
}

std::span<double> FrameBuilder::allocate_doubles(std::size_t column, std::size_t rows) {
  return {REAL(allocate(column, REALSXP, rows)), rows};
}

SEXP FrameBuilder::allocate(std::size_t column, SEXPTYPE type, std::size_t length) {
  SEXP vector = as_output_step([&] { return alloc_tracked_vector(tracked_, type, length); });
  // SET_VECTOR_ELT returns the vector it stored, which gives the caller the new vector directly.
  return SET_VECTOR_ELT(frame_, static_cast<R_xlen_t>(column), vector);
}

SEXP FrameBuilder::finish(dta::ReadOutput output) {
  as_output_step([&] {
    finish_columns(output);
    set_row_names(tracked_, frame_, output.rows);
    set_data_frame_class(tracked_, frame_);
    set_dataset_attributes(tracked_, frame_, metadata_.label, metadata_.annotations.notes,
                           metadata_.annotations.characteristics);
  });
  return frame_;
}

void FrameBuilder::finish_columns(dta::ReadOutput& output) {
  // Made before the loop, because whether a column needs its table's name depends on the users
  // counted over all variables.
  SharedLabels labels(tracked_, metadata_, output);
  AttributeCache cache(tracked_);
  R_xlen_t position = 0;
  for (dta::ColumnOutput& column : output.columns) {
    SEXP vector = wrap(column, VECTOR_ELT(frame_, position), output.rows);
    // The list position follows output.columns, so these must come in the order in which
    // create_columns() was given the variables. The wrapped vector takes the place of the bare
    // one.
    SET_VECTOR_ELT(frame_, position++, vector);
    set_column_attributes(cache, vector,
                          describe_column(metadata_.variables[column.variable], labels));
  }
}

SEXP FrameBuilder::wrap(dta::ColumnOutput& output, SEXP allocated, std::size_t rows) {
  // Strings were gathered in a builder, so the result is made from that and `allocated` is not
  // used.
  if (auto* strings = std::get_if<columns::StringColumnBuilder>(&output.content)) {
    return r_dictstring_vector(tracked_, std::move(*strings).finish());
  }
  const auto* compact = std::get_if<dta::CompactOutput>(&output.content);
  // Neither strings nor compact cells: the allocated vector already holds the final values.
  if (compact == nullptr) return adopt_atomic_vector(tracked_, allocated);

  const DtaVariable& variable = metadata_.variables[output.variable];
  // A view that points at the cells without copying them. The variable's type, the temporal kind
  // of its format and the file's release say how the cells are to be read.
  const columns::CompactNumeric view{
      {variable.type.numeric_kind(), stata::temporal_kind_of_format(variable.format),
       metadata_.release},
      compact->cells.data(),
      static_cast<std::int64_t>(rows),
      static_cast<std::int64_t>(compact->missing_count)};
  return tracked_.track(new_compact_vector(view, allocated));
}

}  // namespace quarvel::bridge
