/*
 * Writes a dataset as one tagged stream, then goes back to fill in the table of section offsets
 * near its start. write_dta validates and hands an Output to SectionWriter, which emits the
 * sections in a fixed order. write_section notes each start in map_ as the stream passes it, so
 * the offsets are complete only after the last tag.
 */
#include "core/dta/write/writer.h"

#include <functional>
#include <string>

#include "core/dta/layout.h"
#include "core/dta/write/annotations.h"
#include "core/dta/write/column_window.h"
#include "core/dta/write/observations.h"
#include "core/dta/write/output.h"
#include "core/dta/write/strls.h"
#include "core/dta/write/validation.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t MAX_RELEASE_118_VARIABLES = 32'767;

// The number of variables alone settles the release, which then fixes the field widths: 32,767
// variables give 118 and 32,768 give 119.
stata::Release release_for(const WriteDataset& dataset) {
  return dataset.variables.size() <= MAX_RELEASE_118_VARIABLES ? 118 : 119;
}

std::string_view table_name(const WriteVariable& variable) {
  return variable.value_labels != nullptr ? variable.value_labels->name : "";
}

class SectionWriter {
 public:
  SectionWriter(Output& output, const WriteDataset& dataset)
      : output_(output),
        dataset_(dataset),
        release_(release_for(dataset)),
        widths_(field_widths(release_)) {}

  ReplacementCounts write_dta_sections() {
    std::vector<ColumnWindow> columns = open_column_windows(dataset_);
    const StrlPlan strls(columns, dataset_.rows, release_, output_);
    ReplacementCounts replaced;
    std::uint64_t map_offset = 0;

    output_.put_element("stata_dta", [&] {
      output_.put_element("header", [&] { write_header(); });
      // Later offsets are unknown here, so the map gets only its space, and map_offset keeps the
      // place to come back to.
      write_section(Section::Map, [&] { map_offset = output_.reserve(sizeof map_.offsets); });
      write_descriptor_sections();
      write_section(Section::Data,
                    [&] { replaced = write_observations(output_, columns, dataset_.rows, strls); });
      write_section(Section::Strls, [&] { strls.write_records(output_, columns); });
      write_section(Section::ValueLabels,
                    [&] { write_value_labels(output_, dataset_, widths_.name); });
      // Taken inside the outer element, so it points at the closing tag of stata_dta; EndOfFile,
      // taken outside, points just past that tag.
      map_[Section::Close] = output_.position();
    });
    map_[Section::EndOfFile] = output_.position();

    // Flushed first, so that the reserved space is in the file before write_at goes back into it.
    output_.flush();
    output_.write_at(map_offset, std::as_bytes(std::span(map_.offsets)));
    return replaced;
  }

 private:
  void write_header() {
    const TaggedWidths widths = tagged_widths(release_);
    // The length is in bytes, not characters: a label of "é" gets 2.
    const auto counted_text = [&](std::string_view text, std::size_t length_width) {
      output_.put_number(text.size(), length_width);
      output_.put(text);
    };
    output_.put_element("release", [&] { output_.put(std::to_string(release_)); });
    output_.put_element("byteorder", [&] { output_.put("LSF"); });
    output_.put_element(
        "K", [&] { output_.put_number(dataset_.variables.size(), widths.variable_count); });
    output_.put_element("N", [&] { output_.put_number(dataset_.rows, widths.observation); });
    output_.put_element("label", [&] { counted_text(dataset_.label, widths.label_length); });
    output_.put_element("timestamp", [&] { counted_text(dataset_.timestamp, 1); });
  }

  void write_descriptor_sections() {
    write_section(Section::VariableTypes, [&] {
      for (const WriteVariable& variable : dataset_.variables) {
        output_.put_number(modern_type_code(variable.storage), widths_.type_code);
      }
    });
    write_fields(Section::Varnames, &WriteVariable::name, widths_.name);
    // One entry more than there are variables: 3 variables give 4. A zero ends the sort order, so
    // all zeros declare none.
    write_section(Section::Sortlist,
                  [&] { output_.put_zeros((dataset_.variables.size() + 1) * widths_.sort_entry); });
    write_fields(Section::Formats, &WriteVariable::format, widths_.format);
    write_fields(Section::ValueLabelNames, table_name, widths_.name);
    write_fields(Section::VariableLabels, &WriteVariable::label, widths_.label);
    write_section(Section::Characteristics,
                  [&] { write_characteristics(output_, dataset_, widths_.name); });
  }

  // A section of one fixed-width text for each variable.
  template <class Text>
  void write_fields(Section section, Text text, std::size_t width) {
    write_section(section, [&] {
      for (const WriteVariable& variable : dataset_.variables) {
        output_.put_field(std::invoke(text, variable), width);
      }
    });
  }

  template <class Contents>
  void write_section(Section section, Contents contents) {
    // Taken before put_element, so that the offset is that of the opening tag and not of the
    // contents.
    map_[section] = output_.position();
    output_.put_element(section_name(section), contents);
  }

  Output& output_;
  const WriteDataset& dataset_;
  // Must stay declared ahead of widths_, whose initialiser reads it.
  stata::Release release_;
  FieldWidths widths_;
  SectionMap map_;
};

}  // namespace

ReplacementCounts write_dta(support::File& file, const WriteDataset& dataset,
                            const support::InterruptPoll& poll) {
  // Runs before the Output exists, so nothing has been written for a dataset that it rejects.
  validate_write_dataset(dataset);
  Output output(file, poll);
  return SectionWriter(output, dataset).write_dta_sections();
}

}  // namespace quarvel::dta
