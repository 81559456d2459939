// Building a new column: the values at the selected rows, and missing values at all others.
#pragma once

namespace quarvel::mutation {

// Calls the function that a test has set, if any. It stays set.
void run_grouped_output_hook();

}  // namespace quarvel::mutation
