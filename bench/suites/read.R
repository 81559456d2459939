# Reading .dta files from a warm page cache, against haven::read_dta.

GOALS <- c(survey = 60, wide = 100, tall = 40, text = 10)
# How many times the limit of copy_limit() a first read may take: texts are more than copied.
LIMIT_GOALS <- c(survey = 5, wide = 5, tall = 5, text = 10)

same_values <- function(ours, theirs) {
  same_column <- function(a, b) identical(as.vector(unclass(a)), as.vector(b))
  identical(names(ours), names(theirs)) && all(mapply(same_column, ours, theirs))
}

# The time of the first read in a new R process, which has no freed memory to use again, and how far
# it raises the peak of resident memory.
first_read <- function(path) {
  callr::r(args = list(path), function(path) {
    source(system.file("examples/read_dta.R", package = "quarvel"), local = TRUE)
    resident <- function(field) {
      line <- grep(field, readLines("/proc/self/status"), value = TRUE)
      1024 * as.numeric(gsub("\\D", "", line))
    }
    loadNamespace("quarvel")
    before <- resident("VmRSS")
    seconds <- system.time(data <- read_dta(path), gcFirst = FALSE)[["elapsed"]]
    list(seconds = seconds, bytes = resident("VmHWM") - before)
  })
}

for (name in names(GOALS)) {
  path <- workload_path(name)
  ours <- seconds(read_dta(path), runs = 9)
  if (name == "survey") {
    one_thread <- seconds(read_dta(path, threads = 1))
    first_rows <- seconds(read_dta(path, n_max = 100), calls = 20)
  }
  haven <- seconds(reference <- haven::read_dta(path), runs = 1)
  stopifnot(same_values(read_dta(path), reference))
  rm(reference)

  report_speedup(paste(name, "against haven"), ours, haven, at_least = GOALS[[name]])
  firsts <- replicate(9, unlist(first_read(path)))
  first <- median(firsts["seconds", ])
  report_speedup(paste(name, "as the first read of a process"), first, haven)
  limit <- copy_limit(path)
  report_cost(paste(name, "first read of a process, against the repeated"), first, ours,
              at_most = 2)
  report_cost(paste(name, "repeated read, against the limit"), ours, limit)
  report_cost(paste(name, "first read of a process, against the limit"), first, limit,
              at_most = LIMIT_GOALS[[name]])
  if (name == "survey") {
    report_speedup("survey on one thread against haven", one_thread, haven, at_least = 20)
    report_cost("100 rows of survey, as a share of all", first_rows, ours, at_most = 0.01)
    report("peak memory of survey, over its file size", max(firsts["bytes", ]) / file.size(path),
           at_most = 0.9)
  }
}
