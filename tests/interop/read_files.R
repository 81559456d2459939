# Reads the files of write_files.mjs and write_files.py, and checks every value as the tests check
# those of the corpus, or the message of a refusal. The pyarrow files are checked whenever there are
# any: run_pyarrow.sh leaves none only where it said that it could not run.
for (name in c("write_dta.R", "cache.R")) source(system.file("examples", name, package = "quarvel"))
source(file.path("tests", "testthat", "helper-cache.R"))

folder <- commandArgs(trailingOnly = TRUE)
path_of <- function(name) file.path(folder, paste0(name, ".arrow"))

types <- read_cache(path_of("from-js"))
testthat::with_reporter("stop", expect_foreign_types(types, "from-js"))
cat(sprintf("from-js: %d rows of %d columns are right\n", nrow(types), length(types)))

# The rows of the table that the slices were cut from, as write_files.mjs describes it.
rows_of <- function(row) {
  gaps <- function(x) replace(x, row %% 7 == 3, NA)
  list(
    number = gaps(row),
    odd = gaps(row %% 2 == 1),
    text = gaps(sprintf("\u00e9%d", row)),
    level = factor(gaps(c("lo", "mid", "hi")[row %% 3 + 1]), levels = c("lo", "mid", "hi"))
  )
}
contents <- list(
  "zero-row-slice" = rows_of(integer()),
  slice = rows_of(100:109),
  "dictionary-without-batch" = list(level = factor(character(), ordered = TRUE), number = double())
)
cannot_hold <- "holds a NUL byte, which an R string cannot hold"
refusals <- c(
  "nul-text" = paste("column `s` row 2", cannot_hold),
  "nul-text-with-null" = paste("column `s` row 3", cannot_hold),
  "nul-level" = paste("column `f` level 2", cannot_hold)
)

check_form <- function(file, form) {
  path <- path_of(file)
  if (form %in% names(contents)) {
    testthat::expect_identical(lapply(read_cache(path), identity), contents[[form]], label = file)
    return()
  }
  printed <- utils::capture.output(type = "message", raised <- tryCatch({
    read_cache(path)
    "(no error)"
  }, error = conditionMessage))
  testthat::expect_identical(raised, refusals[[form]], label = file)
  testthat::expect_identical(printed, character(), label = paste(file, "prints nothing"))
}

forms <- list(
  js = c("zero-row-slice", "slice", "dictionary-without-batch", "nul-text"),
  pyarrow = c(outer(c("zero-row-slice", "slice"), c("", "-lz4", "-zstd"), paste0),
              "dictionary-without-batch", "nul-text", "nul-text-with-null", "nul-level")
)
for (writer in names(forms)) {
  if (writer == "pyarrow" && length(Sys.glob(path_of("from-pyarrow-*"))) == 0) next
  for (file in forms[[writer]]) {
    testthat::with_reporter("stop", check_form(paste0("from-", writer, "-", file),
                                               sub("-(lz4|zstd)$", "", file)))
  }
  cat(sprintf("from-%s: %d forms read as they should\n", writer, length(forms[[writer]])))
}
