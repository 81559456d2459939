// Two string classes that stand for an ordinary character vector.
#pragma once

#include "rapi/r.h"

namespace quarvel::r_columns {

// Registers quarvel_mutation_string, then quarvel_ephemeral_string.
void register_view_string_classes();

// A mutation string reads its source until anything asks for its memory, and a private copy from
// then on, so that user code cannot write to a table's column through it. It has the source's
// attributes.
SEXP make_mutation_string(SEXP source);
bool is_mutation_string(SEXP x);
// The private copy, or else the source. Raises when the view was released before it made one.
SEXP mutation_string_backing(SEXP view);
// An ordinary vector with the view's strings and attributes.
SEXP duplicate_mutation_string(SEXP view);
// Lets go of the source. A private copy stays readable.
void release_mutation_string(SEXP view);

// An ephemeral string has no memory to point at and makes each element anew, as a foreign class
// may.
SEXP make_ephemeral_string(SEXP source);
bool is_ephemeral_string(SEXP x);

}  // namespace quarvel::r_columns
