// Characteristics, and the notes that are stored among them.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/dta/read/input.h"
#include "core/dta/read/metadata.h"

namespace quarvel::dta {

// Attaches records to the dataset and to its variables. A later record of the same target and name
// replaces the value of the earlier one. Broken framing anywhere outranks a bad name or value, so
// the first of those is only reported by finish().
class CharacteristicCollector {
 public:
  // `metadata` has its variables.
  explicit CharacteristicCollector(DtaMetadata& metadata);

  // The two name fields with which every record starts.
  std::size_t names_width() const { return 2 * name_width_; }

  // Takes the record at the cursor, which is at least its names long, and moves past it.
  void read_record(FileCursor& in, std::size_t length);
  void finish();

 private:
  std::string_view read_value(FileCursor& in, std::size_t length) const;
  stata::Annotations* find_target(const std::string& name);
  void keep(stata::Annotations& target, const std::string& name, std::string_view bytes);

  DtaMetadata& metadata_;
  std::size_t name_width_;
  std::unordered_map<std::string_view, stata::Annotations*> variables_;  // filled on first use
  // The place of each name among its target's notes or characteristics.
  std::map<std::pair<stata::Annotations*, std::string>, std::size_t> places_;
  std::exception_ptr first_fault_;
};

void read_characteristics_section(FileCursor& in, const DtaMetadata& metadata,
                                  CharacteristicCollector& collector);

// The form of the untagged releases. Leaves the cursor at the start of the data.
void read_expansion_fields(FileCursor& in, const DtaMetadata& metadata,
                           CharacteristicCollector& collector);

}  // namespace quarvel::dta
