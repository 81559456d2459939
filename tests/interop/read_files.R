# Reads the file of write_files.mjs, and checks every value as the tests check those of the corpus.
for (name in c("write_dta.R", "cache.R")) source(system.file("examples", name, package = "quarvel"))
source(file.path("tests", "testthat", "helper-cache.R"))

path <- file.path(commandArgs(trailingOnly = TRUE), "from-js.arrow")
types <- read_cache(path)
testthat::with_reporter("stop", expect_foreign_types(types, basename(path)))
cat(sprintf("from-js: %d rows of %d columns are right\n", nrow(types), length(types)))
