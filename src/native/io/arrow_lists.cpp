/*
 * Turns the list in which R describes a data frame into the descriptors that the engine takes.
 * arrow_spec_holder() judges the outer list and sizes a holder from the number of tables and
 * columns; build_arrow_spec() then walks the same list, filling that holder, and relies on the
 * outer checks having passed. Each table and column is judged only when the walk reaches it, so a
 * refusal may come after others have been described. Descriptors point into R's memory instead of
 * owning it, which is why what they refer to goes through the holder.
 */
#include "native/io/arrow_lists.h"

#include "bridge/arguments.h"
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/regions.h"
#include "native/io/dataset_lists.h"
#include "native/support/objects.h"

namespace quarvel::io {
namespace {

using bridge::ArrowColumnDescriptor;
using bridge::ArrowColumnKind;
using bridge::ValueLabelTableDescriptor;

// The order is that of the list's elements. Count has to stay last, since is_list_of() takes it
// for the length, here 5.
enum class Spec { Label, Metadata, Columns, Tables, Container, Count };
enum class Column {
  Name,
  Kind,
  Values,
  Levels,
  Ordered,
  Label,
  Format,
  Storage,
  TimeZone,
  Units,
  Labelled,
  StringStorage,
  TableIndex,
  Metadata,
  Count,
};

// The holder's slots for the frame, with a path and a compression, and for each column.
constexpr R_xlen_t FRAME_SLOTS = 5;
// A factor asks the most of the holder: six texts (name, label, format, time zone, units,
// metadata), a backing and its copy in hold_data(), and the levels, so 6 + 2 + 1 = 9. Another hold
// in describe_column() needs this raised.
constexpr R_xlen_t COLUMN_SLOTS = 9;

// NULL gives nothing, which keeps an absent text distinct from an empty one.
std::optional<std::string_view> hold_optional_string(StringHolder& holder, SEXP x, const char* name,
                                                     std::string_view what) {
  if (x == R_NilValue) return std::nullopt;
  return holder.hold_string(x, name, what);
}

// The elements of a logical, integer, double or raw vector. Asking a vector that has none in memory
// for them would materialise it for good, so it is copied.
const void* hold_data(StringHolder& holder, SEXP x) {
  // The backing may differ in type from x, and its elements could then not be read as x's, so its
  // pointer is used only where the types agree.
  SEXP backing = holder.hold_backing(x);
  const void* data = TYPEOF(backing) == TYPEOF(x) ? DATAPTR_OR_NULL(backing) : nullptr;
  if (data != nullptr) return data;
  SEXP copy = holder.hold(r_columns::allocate_to_fill(TYPEOF(x), XLENGTH(x)));
  r_columns::copy_whole_region(x, 0, XLENGTH(copy), r_columns::writable_data(copy));
  return DATAPTR_RO(copy);
}

// Makes sure of what hold_table() takes for granted: keys that are doubles, and exactly one text
// for each key.
ValueLabelTableDescriptor describe_table(SEXP table, R_xlen_t position, StringHolder& holder) {
  if (!is_list_of<Table>(table)) {
    Rf_error("internal Arrow value-label table must be a three-element list");
  }
  SEXP keys = element(table, Table::Keys);
  if (TYPEOF(keys) != REALSXP ||
      !r_support::is_vector_of(element(table, Table::Texts), STRSXP, XLENGTH(keys))) {
    Rf_error("invalid internal Arrow value-label table metadata");
  }
  return hold_table(holder, table, position);
}

// Has to pass before element() is used on the column, because element() indexes the list without
// checking its length.
void require_column_list(SEXP column) {
  if (!is_list_of<Column>(column)) {
    Rf_error("internal Arrow column must be a fourteen-element list");
  }
}

// After this, code_of() and the LOGICAL_ELT() calls in describe_column() can read element 0
// without looking at type or length. Ranges are not judged here.
bool has_metadata_of_right_types(SEXP column) {
  using enum Column;
  for (const Column code : {Kind, Storage, StringStorage, TableIndex}) {
    if (!r_support::is_vector_of(element(column, code), INTSXP, 1)) return false;
  }
  return r_support::is_vector_of(element(column, Ordered), LGLSXP, 1) &&
         r_support::is_one_flag(element(column, Labelled)) &&
         is_optional_character(element(column, Metadata));
}

int code_of(SEXP column, Column position) { return INTEGER_ELT(element(column, position), 0); }

ArrowColumnKind kind_of(SEXP column) {
  const int code = code_of(column, Column::Kind);
  // LabelledInteger has to remain the last kind for this bound to hold. A missing code is refused
  // too, as NA_INTEGER is the least int and so below 0.
  if (code < 0 || code > static_cast<int>(ArrowColumnKind::LabelledInteger)) {
    Rf_error("invalid internal Arrow column kind");
  }
  return static_cast<ArrowColumnKind>(code);
}

// Levels are looked at for a factor only. A kind without a case of its own must hold doubles, so a
// new kind stored otherwise needs a case here.
void require_type_of_kind(ArrowColumnKind kind, SEXP values, SEXP levels) {
  const auto require = [](const char* what, SEXP x, int type) {
    if (TYPEOF(x) != type) Rf_error("internal Arrow %s column has the wrong type", what);
  };
  switch (kind) {
    case ArrowColumnKind::Logical: return require("logical", values, LGLSXP);
    case ArrowColumnKind::Integer:
    case ArrowColumnKind::LabelledInteger: return require("integer", values, INTSXP);
    case ArrowColumnKind::Character: return require("character", values, STRSXP);
    case ArrowColumnKind::Raw: return require("raw", values, RAWSXP);
    case ArrowColumnKind::StataNumeric: return require("Stata", values, REALSXP);
    case ArrowColumnKind::Factor:
      require("factor", values, INTSXP);
      return require("factor", levels, STRSXP);
    default: return require("double", values, REALSXP);
  }
}

// Fills either dictionary or strings, never both. The dictionary is a bare address into storage
// that the pointer keeps alive, hence the hold on the pointer.
void hold_strings(StringHolder& holder, SEXP values, ArrowColumnDescriptor& descriptor) {
  if (SEXP pointer = r_columns::dictstring_retain_storage(values); pointer != R_NilValue) {
    descriptor.dictionary = &r_columns::dictstring_pointer_storage(holder.hold(pointer));
  } else {
    descriptor.strings = holder.hold_backing(values);
  }
}

// Needs descriptor.kind, which decides the field to fill: strings or a dictionary for characters,
// a compact view for a compact Stata column, data for the rest.
void hold_values(StringHolder& holder, SEXP column, ArrowColumnDescriptor& descriptor) {
  SEXP values = element(column, Column::Values);
  SEXP levels = element(column, Column::Levels);
  require_type_of_kind(descriptor.kind, values, levels);
  if (descriptor.kind == ArrowColumnKind::Character) {
    hold_strings(holder, values, descriptor);
  } else if (descriptor.kind == ArrowColumnKind::StataNumeric &&
             r_columns::compact_numeric_of(values)) {
    // A compact vector hands on its view, so hold_data() does not copy its elements out as
    // doubles.
    holder.hold_backing(values);
    descriptor.compact = *r_columns::compact_numeric_of(values);
  } else {
    descriptor.data = hold_data(holder, values);
  }
  // A factor fills two fields: data has its integer codes and strings its levels, in UTF-8 with
  // missing levels kept.
  if (descriptor.kind == ArrowColumnKind::Factor) {
    descriptor.strings =
        holder.hold(utf8_character_copy(levels, "factor levels", MissingStrings::Kept));
  }
}

// Columns count from 1 in a refusal.
ArrowColumnDescriptor describe_column(SEXP column, R_xlen_t position, R_xlen_t rows,
                                      R_xlen_t table_count, StringHolder& holder) {
  using enum Column;
  require_column_list(column);
  if (!has_metadata_of_right_types(column)) Rf_error("invalid internal Arrow column metadata");
  const int table_index = code_of(column, TableIndex);
  // Indices count from 0: with two tables, 0 and 1 pass and 2 is refused; with no tables, 0 is
  // refused as well. NONE_DECLARED is the least value let through.
  if (table_index < bridge::NONE_DECLARED || table_index >= table_count) {
    Rf_error("invalid internal Arrow value-label table index");
  }
  if (Rf_xlength(element(column, Values)) != rows) {
    Rf_error("internal Arrow columns have different lengths");
  }

  ArrowColumnDescriptor descriptor;
  descriptor.rows = static_cast<std::size_t>(rows);
  descriptor.value_label_index = table_index;
  descriptor.storage = code_of(column, Storage);
  descriptor.string_storage = code_of(column, StringStorage);
  // A missing flag counts as not ordered.
  descriptor.ordered = LOGICAL_ELT(element(column, Ordered), 0) == TRUE;
  descriptor.labelled = LOGICAL_ELT(element(column, Labelled), 0) != FALSE;
  // The name comes first because the refusals of the later fields quote it; a refusal of the name
  // itself can only give the position.
  descriptor.name =
      holder.hold_string(element(column, Name), "name", place_of(bridge::COLUMN_NAME, position));
  const auto field = [&](std::string_view what) { return column_field(what, descriptor.name); };
  descriptor.label =
      holder.hold_string(element(column, Label), "variable label", field("variable label"));
  descriptor.format =
      holder.hold_string(element(column, Format), "format", field("display format"));
  descriptor.tz =
      hold_optional_string(holder, element(column, TimeZone), "time zone", field("time zone"));
  descriptor.units = holder.hold_string(element(column, Units), "units", field("difftime unit"));
  descriptor.stata_metadata =
      holder.hold_optional_character(element(column, Metadata), "variable Stata metadata");
  descriptor.kind = kind_of(column);
  hold_values(holder, column, descriptor);
  return descriptor;
}

// The first column sets the row count that describe_column() holds every column to. It runs before
// any column has been judged, so it checks the list's shape itself. A frame without columns has 0
// rows.
R_xlen_t row_count_of(SEXP columns) {
  if (XLENGTH(columns) == 0) return 0;
  require_column_list(VECTOR_ELT(columns, 0));
  return Rf_xlength(element(VECTOR_ELT(columns, 0), Column::Values));
}

}  // namespace

StringHolder arrow_spec_holder(SEXP spec, r_support::Protect& protect) {
  if (!is_list_of<Spec>(spec)) {
    Rf_error("internal Arrow specification must be a five-element list");
  }
  SEXP columns = element(spec, Spec::Columns);
  SEXP tables = element(spec, Spec::Tables);
  if (!is_optional_character(element(spec, Spec::Metadata)) || TYPEOF(columns) != VECSXP ||
      TYPEOF(tables) != VECSXP) {
    Rf_error("invalid internal Arrow specification");
  }
  // Two tables and ten columns, for example, need 5 + 3 * 2 + 9 * 10 = 101 slots. With a 64-bit
  // R_xlen_t the sum cannot overflow, as R's vector lengths stop at 2^52.
  const R_xlen_t slots =
      FRAME_SLOTS + TABLE_SLOTS * XLENGTH(tables) + COLUMN_SLOTS * XLENGTH(columns);
  if (slots > R_XLEN_T_MAX) Rf_error("too many internal Arrow columns");
  return StringHolder(protect(Rf_allocVector(VECSXP, slots)), protect);
}

// The holder must come from arrow_spec_holder() for this same list, since its slots were counted
// from these tables and columns.
bridge::ArrowSpec build_arrow_spec(SEXP spec, StringHolder& holder) {
  bridge::ArrowSpec built;
  built.label =
      holder.hold_string(element(spec, Spec::Label), "dataset label", "the dataset label");
  built.container = hold_optional_string(holder, element(spec, Spec::Container), "output container",
                                         "the output container");
  built.stata_metadata =
      holder.hold_optional_character(element(spec, Spec::Metadata), "dataset Stata metadata");

  SEXP columns = element(spec, Spec::Columns);
  SEXP tables = element(spec, Spec::Tables);
  const R_xlen_t rows = row_count_of(columns);
  // The position starts at 0 and is raised before use, so the first table is number 1. The
  // decltype in describe_each() does not run the lambda and leaves the count alone.
  built.tables = describe_each(tables, [&, position = R_xlen_t{0}](SEXP table) mutable {
    return describe_table(table, ++position, holder);
  });
  built.columns = describe_each(columns, [&, position = R_xlen_t{0}](SEXP column) mutable {
    return describe_column(column, ++position, rows, XLENGTH(tables), holder);
  });
  return built;
}

}  // namespace quarvel::io
