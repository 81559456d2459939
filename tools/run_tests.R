# Runs the tests of the installed package: all, or the files that match a pattern.
pattern <- commandArgs(trailingOnly = TRUE)[1]
results <- as.data.frame(testthat::test_dir(
  "tests/testthat",
  filter = if (!is.na(pattern) && nzchar(pattern)) pattern,
  package = "quarvel", load_package = "installed", reporter = "check", stop_on_failure = FALSE
))

failed <- results$failed > 0 | results$error | results$warning > 0
cat(sprintf(
  "%d passed, %d failed, %d skipped\n",
  sum(!failed & !results$skipped), sum(failed), sum(results$skipped)
))
quit(status = as.integer(any(failed)))
