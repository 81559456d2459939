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

# One number or missing value, as the comparisons take it. A NaN is none of Stata's missing values,
# so it stays a NaN, which no storage holds.
scalar_plan <- function(x) {
  tag <- .Call(quarvel:::C_quarvel_missing_tag, as.double(x))
  if (is.na(x) && !is.nan(x)) c(0, 1 + match(tag, letters, nomatch = 0)) else c(x, 0)
}

# Stata's `replace name = value if name <operator> bound`, in one pass over the cells. As in Stata,
# a missing value is greater than any number. Tells whether any row was replaced.
replace_where <- function(data, name, operator, bound, value) {
  location <- .Call(quarvel:::C_quarvel_mutation_name_location, data, name)
  op <- match(operator, c("==", "!=", "<", "<=", ">", ">=")) - 1L
  replaced <- .Call(quarvel:::C_quarvel_fused_patch_slot, data, location, FALSE, op,
                    .subset2(data, location), NULL, scalar_plan(bound), NULL, scalar_plan(value), 0L)
  if (is.null(replaced) && is.nan(bound)) stop("a NaN bound has no place in Stata's order")
  if (is.null(replaced)) stop("`", name, "` is not a compact column")
  invisible(replaced)
}
