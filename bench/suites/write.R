# Writing each workload as it was read, against haven on the same values in ordinary R vectors.

GOALS <- c(survey = 12, wide = 25, tall = 6, text = 2)
path <- tempfile(fileext = ".dta")

# Integers where the storage is whole, and no attribute but a string's storage.
as_ordinary <- function(x) {
  whole <- isTRUE(attr(x, "stata.storage") %in% c("byte", "int", "long"))
  values <- vector(if (whole) "integer" else typeof(x), length(x))
  values[] <- as.vector(unclass(x), typeof(values))
  attr(values, "stata.string.storage") <- attr(x, "stata.string.storage")
  values
}

for (name in names(GOALS)) {
  data <- read_dta(workload_path(name))
  ordinary <- list2DF(lapply(read_dta(workload_path(name)), as_ordinary))
  haven <- seconds(haven::write_dta(ordinary, path), runs = 1, setup = unlink(path))

  ours <- seconds(write_dta(data, path), setup = unlink(path))
  report_speedup(paste(name, "against haven"), ours, haven, at_least = GOALS[[name]])

  ours <- seconds(write_dta(ordinary, path), setup = unlink(path))
  report_speedup(paste(name, "as ordinary vectors, against haven"), ours, haven,
                 at_least = if (name == "survey") 6)
  rm(data, ordinary)
}
unlink(path)
