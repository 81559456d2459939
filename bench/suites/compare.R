# Comparisons, conditional replacement and group codes on compact columns, against the same values
# as doubles in R and data.table.

library(data.table)

n <- 1e7
values <- as.double(sample(0:100, n, replace = TRUE))
bytes <- generated_column(values)

greater <- function() .Call(C_quarvel_dta_compare, 4L, bytes, NULL, c(5, 0), 0L)
stopifnot(identical(greater(), values > 5))
report_speedup("byte > scalar against R's `>`", seconds(greater()), seconds(values > 5), at_least = 3)

ours <- seconds(replace_where(frame, "x", ">", 5, 0), setup = {
  frame <- as_reference(list2DF(nrow = n))
  generate(frame, "x", values, "byte")
})
theirs <- seconds(table[x > 5, x := 0], setup = table <- data.table(x = values))
stopifnot(identical(as.vector(frame$x), table$x))
report_speedup("conditional replace against data.table", ours, theirs, at_least = 8)

ids <- as.double(sample(sample.int(2e9, 1e5), n, replace = TRUE))
keys <- list(generated_column(ids, "long"), bytes)
ours <- seconds(groups <- .Call(C_quarvel_egen_group, keys, TRUE, FALSE))
theirs <- seconds(ranks <- frank(list(ids, values), ties.method = "dense"))
stopifnot(identical(as.integer(groups$codes), ranks))
report_speedup("group codes of a long and a byte against frank()", ours, theirs, at_least = 2)
