# Reading a .dta file, as R code on top of the library would. This uses expanded_path() of
# write_dta.R.

# `columns` are positions from 1, or NULL for all. With `compact`, byte, int, long and float
# variables keep their one to four bytes a value instead of taking R's eight.
read_dta <- function(file, columns = NULL, skip = 0, n_max = Inf, threads = 0, compact = TRUE,
                     encoding = NULL) {
  .Call(
    quarvel:::C_quarvel_read, expanded_path(file), if (!is.null(columns)) as.integer(columns) - 1L,
    as.double(skip), as.double(n_max), as.integer(threads), compact, encoding
  )
}
