# Runs every suite of bench/suites, or those named as arguments, and prints each goal beside its
# measured figure. Every figure compares two things timed in this same run.

# The suites see the routines, the examples' R code and the tools of harness.R.
shared <- new.env(parent = asNamespace("quarvel"))
examples <- setdiff(dir("inst/examples", "\\.R$", full.names = TRUE), "inst/examples/demo.R")
for (file in c(examples, setdiff(dir("bench", "\\.R$", full.names = TRUE), "bench/run.R"))) {
  sys.source(file, shared)
}

suites <- commandArgs(trailingOnly = TRUE)
if (length(suites) == 0) suites <- sub("\\.R$", "", dir("bench/suites"))

for (suite in suites) {
  cat("\n", suite, "\n", sep = "")
  set.seed(1)
  sys.source(file.path("bench/suites", paste0(suite, ".R")), new.env(parent = shared))
}
