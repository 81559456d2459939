REFERENCE_CLASSES <- c("vornel", "quarvel_ref_data", "tbl_df", "tbl", "data.frame")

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

reference_state <- function() {
  list2env(list(classes = c("tbl_df", "tbl", "data.frame")), parent = emptyenv())
}

# A column in a Stata storage with its usual attributes: compact, or owned for "double".
generated_column <- function(values, storage = "byte") {
  code <- match(storage, c("byte", "int", "long", "float", "double")) - 1L
  classes <- c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double")
  .Call(C_quarvel_generate_numeric, values, NULL, length(values), code, 0L,
        list(stata.storage = storage, class = classes))
}

# The elements of a column, or of a frame's column, read without changing how it is held or shared.
elements_of <- function(x, location = NULL) {
  read <- if (is.null(location)) {
    function(i) .subset2(x, i)
  } else {
    function(i) .subset2(.subset2(x, location), i)
  }
  count <- if (is.null(location)) length(x) else length(.subset2(x, location))
  unlist(lapply(seq_len(count), read))
}

column_info <- function(data, location = 1L) .Call(C_quarvel_mutation_info, data, location)
