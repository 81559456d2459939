// The six sections that follow the header, each with one fixed-width field for every variable.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>

#include "core/dta/read/input.h"
#include "core/dta/read/metadata.h"

namespace quarvel::dta {

inline constexpr Section DESCRIPTOR_SECTIONS[] = {
    Section::VariableTypes, Section::Varnames,        Section::Sortlist,
    Section::Formats,       Section::ValueLabelNames, Section::VariableLabels};

// The bytes of such a section, without any tags.
std::uint64_t descriptor_bytes(Section section, stata::Release release,
                               std::uint32_t variable_count);

// Gives `metadata` its variables and row width. Its sections must be known to lie in the file.
void read_variables(FileCursor& in, std::uint32_t variable_count, DtaMetadata& metadata);

}  // namespace quarvel::dta
