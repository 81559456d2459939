// What a .dta file says about its data. Every text is UTF-8.
// The folder's own header: no other folder includes it.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dta/layout.h"
#include "core/dta/read/encoding.h"
#include "core/stata/annotations.h"
#include "core/stata/release.h"
#include "core/stata/storage.h"

namespace quarvel::dta {

struct DtaVariable {
  std::string name;
  stata::DtaStorageType type;
  std::uint64_t offset = 0;  // of its cell within a row
  std::string format;
  std::string value_label_name;  // empty when it has no table
  std::string label;
  stata::Annotations annotations;  // notes by number, characteristics in file order
};

struct DtaMetadata {
  stata::Release release = 0;
  std::endian byte_order = std::endian::little;
  TextEncoding encoding = TextEncoding::Utf8;  // the one asked for, else the release's
  std::uint64_t observation_count = 0;
  std::uint64_t row_width = 0;
  // Also filled for the releases that have no map. Its last entry is the file's length.
  SectionMap sections;
  std::string label;
  stata::Annotations annotations;
  std::vector<DtaVariable> variables;

  // Where a section's content starts: behind its opening tag, if the release has tags.
  std::uint64_t payload_offset(Section section) const {
    return sections[section] + (is_tagged(release) ? opening_tag(section).size() : 0);
  }
};

}  // namespace quarvel::dta
