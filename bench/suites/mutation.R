FEW <- 1000
MANY <- 1e7

private_frame <- function(rows, storage) {
  data <- as_reference(list2DF(nrow = rows))
  generate(data, "x", 1, storage)
}

column_bytes_copied <- function() {
  sum(.Call(C_quarvel_native_copy_stats, TRUE)[c("owned_capture", "compact_copy", "mutation_target_copy")])
}

replace_one_cell <- function(rows, storage) {
  data <- private_frame(rows, storage)
  seconds(.Call(C_quarvel_patch_slot, data, 1L, 500L, 2, FALSE), calls = 20000)
}

# Each call appends a column of its own name: a frame refuses a second column of one name.
append_one_column <- function(rows) {
  column <- generated_column(1, n = rows)
  names <- paste0("y", seq_len(1000))
  seconds({
    appended <- appended + 1L
    .Call(C_quarvel_append_data_column, data, names[[appended]], column)
  }, runs = 15, calls = length(names), setup = {
    data <- private_frame(rows, "byte")
    appended <- 0L
  })
}

column_bytes_copied()
for (storage in c("byte", "double")) {
  report_cost(paste("one", storage, "cell: 10 million rows against 1,000"),
              replace_one_cell(MANY, storage), replace_one_cell(FEW, storage), at_most = 2)
}
report_cost("appending a column: 10 million rows against 1,000",
            append_one_column(MANY), append_one_column(FEW), at_most = 2)
report("bytes of columns that those copied", column_bytes_copied(), at_most = 0)

rows <- sample.int(MANY, 1e6)
values <- as.double(sample.int(100, 1e6, replace = TRUE))
table <- data.table::data.table(x = rep(1, MANY))
theirs <- seconds(data.table::set(table, rows, 1L, values), runs = 11)
scattered <- list()
patched <- list()
for (storage in c("double", "byte")) {
  data <- private_frame(MANY, storage)
  scattered[[storage]] <- seconds(.Call(C_quarvel_patch_slot, data, 1L, rows, values, FALSE), runs = 11)
  patched[[storage]] <- as.vector(unclass(.subset2(data, 1)))[rows]
  report_speedup(paste("a million scattered", storage, "cells, against data.table::set"),
                 scattered[[storage]], theirs, at_least = if (storage == "double") 1)
}
stopifnot(identical(patched$byte, patched$double), identical(patched$byte, values))
report_cost("a million scattered byte cells, against double cells", scattered$byte, scattered$double,
            at_most = 1)

values <- rep_len(values, MANY)
copying <- seconds(values + 0)
generating <- list()
for (storage in c("double", "byte")) {
  generating[[storage]] <- seconds(generated_column(values, storage))
  stopifnot(identical(as.vector(unclass(generated_column(values, storage))), values))
  report_cost(paste("generating 10 million", storage, "cells, against x + 0"), generating[[storage]],
              copying)
}
report_cost("generating 10 million byte cells, against double cells", generating$byte,
            generating$double, at_most = 1)
