# Compact byte columns against the same values as ordinary doubles.

as_bytes <- function(values) .Call(C_quarvel_construct_numeric, values, 0L, 0L)
in_chunks <- function(x) .Call(C_quarvel_owned_numeric_freeze, x, 65536)
is_compact <- function(x) .Call(C_quarvel_is_unmaterialized_numeric_altrep, x)
random_values <- function(rows) as.double(sample.int(100L, rows, replace = TRUE))

rows <- 1e7
complete <- random_values(rows)
gappy <- replace(complete, sample.int(rows, rows / 10), NA)
picks <- sample.int(rows)

# The two take turns, and over more runs than a figure of its own would need: a random subset
# spends its time waiting on memory, as much for the one as the other, and apart their ratio went
# from 0.6 to 0.9 between runs of the bench.
compare <- function(what, operation, x, doubles) {
  times <- seconds_in_turn(operation(x), operation(doubles), runs = 15)
  report_speedup(what, times[["ours"]], times[["theirs"]], at_least = 1)
  stopifnot(is_compact(x))
}

for (chunked in c(FALSE, TRUE)) {
  hold <- if (chunked) function(values) in_chunks(as_bytes(values)) else as_bytes
  label <- function(what) paste0(what, ", 10M bytes", if (chunked) " in chunks")
  x <- hold(complete)
  with_gaps <- hold(gappy)
  for (name in c("sum", "min", "max")) {
    summary <- match.fun(name)
    compare(label(name), summary, x, complete)
    compare(label(paste(name, "without 10% missing")), function(v) summary(v, na.rm = TRUE),
            with_gaps, gappy)
  }
  compare(label("random subset"), function(v) v[picks], with_gaps, gappy)
}

x <- as_bytes(complete)
short <- as_bytes(complete[1:10])
report_cost("anyNA, 10M bytes against 10", seconds(anyNA(x), calls = 1e5),
            seconds(anyNA(short), calls = 1e5), at_most = 2)
stopifnot(is_compact(x))

# A hundred columns of ten million doubles would take 8 GB, so the hundred repeat ten.
distinct <- replicate(10, random_values(rows), simplify = FALSE)
doubles <- rep(distinct, 10)
columns <- rep(lapply(distinct, as_bytes), 10)
picks <- picks[seq_len(rows / 10)]
report_speedup("gather 1M rows of 100 columns of 10M bytes",
               seconds(.Call(C_quarvel_gather_numeric_columns, columns, NULL, picks, NULL), runs = 3),
               seconds(lapply(doubles, `[`, picks), runs = 3), at_least = 3)
stopifnot(vapply(columns, is_compact, NA))
