# Changing a data frame in place, as Stata's generate and replace do.

REFERENCE_CLASSES <- c("vornel", "quarvel_ref_data", "tbl_df", "tbl", "data.frame")
STORAGES <- c("byte", "int", "long", "float", "double")

reference_state <- function() {
  list2env(list(classes = c("tbl_df", "tbl", "data.frame")), parent = emptyenv())
}

# A reference frame with the columns of `data`, and room for `spare` more. `data` itself stays as it
# is: a column that both refer to is copied when it is first written.
as_reference <- function(data, spare = 1024) {
  frame <- .Call(quarvel:::C_quarvel_reserve_column_capacity, data, length(data) + spare)
  .Call(quarvel:::C_quarvel_mark_reference_data, frame, reference_state(), REFERENCE_CLASSES)
}

# A numeric column of `n` rows with the values at `rows`, and missing values at all others.
generated_column <- function(values, storage = "byte", rows = NULL, n = length(values)) {
  classes <- c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double")
  .Call(quarvel:::C_quarvel_generate_numeric, values, rows, n, match(storage, STORAGES) - 1L, 0L,
        list(stata.storage = storage, class = classes))
}

generate <- function(data, name, values, storage = "float", rows = NULL) {
  n <- .row_names_info(data, 2L)
  appended <- .Call(quarvel:::C_quarvel_append_data_column, data, name,
                    generated_column(values, storage, rows, n))
  if (!appended) stop("the frame has no room for another column")
  invisible(data)
}

replace_values <- function(data, name, values, rows = NULL) {
  location <- .Call(quarvel:::C_quarvel_mutation_name_location, data, name)
  invisible(.Call(quarvel:::C_quarvel_patch_slot, data, location, rows, values, FALSE))
}
