# The R code of inst/examples, which lays out the routines' arguments.
for (example in dir(system.file("examples", package = "quarvel"), "\\.R$", full.names = TRUE)) {
  if (basename(example) != "demo.R") source(example, local = TRUE)
}

households_path <- function() system.file("extdata", "households.dta", package = "quarvel")
