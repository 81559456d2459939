# See also inst/examples/modify.R.

# A reference frame of the named columns, with room for `spare` more. Each column is a copy that
# only the frame refers to, so that it is written in place until a test takes an alias of it.
reference_frame <- function(..., spare = 8, classes = REFERENCE_CLASSES) {
  columns <- list(...)
  data <- .Call(C_quarvel_reserve_column_capacity, columns, length(columns) + spare)
  for (i in seq_along(columns)) {
    .Call(C_quarvel_set_data_column, data, i, .Call(C_quarvel_deep_copy_value, columns[[i]]))
  }
  rows <- if (length(columns)) length(columns[[1]]) else 0L
  .Call(C_quarvel_set_attribute, data, "row.names", .set_row_names(rows))
  .Call(C_quarvel_mark_reference_data, data, reference_state(), classes)
}

# The values of a frame's column, read without changing how it is held or shared.
column_values <- function(data, location = 1L) values_of(.subset2(data, location))

column_info <- function(data, location = 1L) .Call(C_quarvel_mutation_info, data, location)

# `code` is interrupted at the last moment at which its write can be stopped or undone.
expect_write_interrupt <- function(code) {
  .Call(C_quarvel_inject_reference_write_interrupt, TRUE)
  on.exit(.Call(C_quarvel_inject_reference_write_interrupt, FALSE))
  expect_interrupt(code)
}
