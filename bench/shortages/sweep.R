# One run of a road for bench/shortages/sweep, which starts each under a limit of address space.
#   Rscript --vanilla bench/shortages/sweep.R prepare FOLDER
#   Rscript --vanilla bench/shortages/sweep.R run ROAD FOLDER
# A run prints one line: "result" and a digest of what the road gave, or the message of its error.
# The package is taken from QUARVEL_LIBRARY where that is set.

arguments <- commandArgs(trailingOnly = TRUE)
library_folder <- Sys.getenv("QUARVEL_LIBRARY")
if (nzchar(library_folder)) .libPaths(c(library_folder, .libPaths()))
examples <- Sys.getenv("QUARVEL_EXAMPLES", file.path(getwd(), "inst", "examples"))
# Not with source(), which under some limits maps some 65 MB more than under lower ones, before
# anything of the package runs.
for (file in c("read_dta.R", "write_dta.R", "cache.R", "modify.R")) {
  for (expression in parse(file.path(examples, file), keep.source = FALSE)) {
    eval(expression, globalenv())
  }
}

ROWS <- 1e6
LARGE_ROWS <- 5.5e6

stored <- function(x, storage) structure(x, stata.storage = storage)

# double, float, long, byte, int and str6, with missing values in each of the numbers.
make_frame <- function(rows) {
  set.seed(7)
  with_missing <- function(x) replace(x, seq(1, rows, by = 97), NA)
  data.frame(
    d = with_missing(stored(runif(rows) * 1e6, "double")),
    f = with_missing(stored(round(runif(rows) * 1e3, 2), "float")),
    l = with_missing(stored(as.double(sample.int(1e6, rows, TRUE)), "long")),
    b = with_missing(stored(as.double(sample.int(100, rows, TRUE)), "byte")),
    i = with_missing(stored(as.double(sample.int(30000, rows, TRUE)), "int")),
    s = sprintf("s%05d", sample.int(99999, rows, TRUE)),
    stringsAsFactors = FALSE
  )
}

# 20 doubles, 30 ints and 2 strings: many columns, each read on a thread of its own.
make_wide_frame <- function(rows) {
  set.seed(13)
  doubles <- replicate(20, round(runif(rows) * 1e3, 1), simplify = FALSE)
  ints <- replicate(30, sample.int(1e3, rows, TRUE), simplify = FALSE)
  strings <- replicate(2, sprintf("w%03d", sample.int(999, rows, TRUE)), simplify = FALSE)
  columns <- c(doubles, ints, strings)
  names(columns) <- c(paste0("d", 1:20), paste0("i", 1:30), paste0("s", 1:2))
  as.data.frame(columns, stringsAsFactors = FALSE)
}

prepare <- function(folder) {
  dir.create(folder, showWarnings = FALSE, recursive = TRUE)
  write_dta(make_frame(LARGE_ROWS), file.path(folder, "large.dta"))
  data <- make_frame(ROWS)
  write_dta(data, file.path(folder, "rows.dta"))
  for (compression in c("uncompressed", "lz4", "zstd")) {
    save_cache(data, file.path(folder, paste0(compression, ".arrow")), compression)
  }
  save_cache(make_wide_frame(ROWS), file.path(folder, "wide.arrow"), "zstd")
}

# Sums of the numbers and of the strings' lengths, which any change of a cell would change.
digest <- function(data) {
  sums <- vapply(data, function(x) {
    if (is.character(x)) sum(nchar(x)) else sum(as.double(x), na.rm = TRUE)
  }, 0)
  paste(format(sums, digits = 15, trim = TRUE), collapse = " ")
}

ROADS <- list(
  read_all = function(folder) digest(read_dta(file.path(folder, "rows.dta"))),
  read_one = function(folder) digest(read_dta(file.path(folder, "rows.dta"), threads = 1)),
  read_large = function(folder) digest(read_dta(file.path(folder, "large.dta"))),
  write = function(folder) {
    data <- read_dta(file.path(folder, "rows.dta"))
    write_dta(data, tempfile(fileext = ".dta"))
    "written"
  },
  save = function(folder) {
    data <- read_dta(file.path(folder, "rows.dta"))
    save_cache(data, tempfile(fileext = ".arrow"), "zstd")
    "saved"
  },
  cache_plain = function(folder) digest(read_cache(file.path(folder, "uncompressed.arrow"))),
  cache_lz4 = function(folder) digest(read_cache(file.path(folder, "lz4.arrow"))),
  cache_zstd = function(folder) digest(read_cache(file.path(folder, "zstd.arrow"))),
  cache_wide = function(folder) digest(read_cache(file.path(folder, "wide.arrow"))),
  replace = function(folder) {
    data <- as_reference(read_dta(file.path(folder, "rows.dta")))
    replace_where(data, "l", ">", 500000, 1)
    replace_values(data, "d", 2.5, rows = seq(1, ROWS, by = 3))
    digest(data)
  },
  # Half of the rows of a byte column, from a vector and then from one number.
  replace_byte = function(folder) {
    data <- as_reference(list2DF(list(b = generated_column(as.double(rep_len(1:100, ROWS))))))
    rows <- seq(1, ROWS, by = 2)
    replace_values(data, "b", rep(7, length(rows)), rows = rows)
    replace_values(data, "b", 9, rows = rows)
    digest(data)
  },
  generate = function(folder) {
    data <- as_reference(read_dta(file.path(folder, "rows.dta")))
    generate(data, "g", rep(1.5, ROWS / 2), storage = "float", rows = seq(1, ROWS, by = 2))
    digest(data)
  },
  egen = function(folder) {
    set.seed(11)
    keys <- list(
      replace(as.double(sample.int(1000, ROWS, TRUE)), seq(1, ROWS, by = 13), NA),
      runif(ROWS)
    )
    groups <- .Call(quarvel:::C_quarvel_egen_group, keys, TRUE, FALSE)
    paste(max(groups$codes, na.rm = TRUE), length(groups$first))
  }
)

run <- function(road, folder) {
  answer <- tryCatch(paste("result", ROADS[[road]](folder)), error = conditionMessage)
  cat(gsub("\n", " ", answer), "\n", sep = "")
}

switch(arguments[1],
  prepare = prepare(arguments[2]),
  run = run(arguments[2], arguments[3]),
  stop("the first argument is prepare or run")
)
