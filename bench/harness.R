# The median seconds that `code` takes over several runs, each after a collection. Code too quick
# for the clock is repeated `calls` times in a run. `setup` runs before each run, untimed.
seconds <- function(code, runs = 5, calls = 1, setup = NULL) {
  caller <- parent.frame()
  code <- substitute(code)
  setup <- substitute(setup)
  median(replicate(runs, time_run(code, calls, setup, caller)))
}

# The median seconds of each of two expressions, which take turns over `runs` runs, so that a
# change in the machine's load falls on both alike and their ratio holds from one bench to the next.
seconds_in_turn <- function(ours, theirs, runs = 9, calls = 1, setup = NULL) {
  caller <- parent.frame()
  codes <- list(substitute(ours), substitute(theirs))
  setup <- substitute(setup)
  times <- replicate(runs, vapply(codes, time_run, 0, calls, setup, caller))
  c(ours = median(times[1, ]), theirs = median(times[2, ]))
}

time_run <- function(code, calls, setup, caller) {
  eval(setup, caller)
  gc()
  start <- Sys.time()
  for (call in seq_len(calls)) eval(code, caller)
  as.numeric(Sys.time() - start, units = "secs") / calls
}

format_seconds <- function(time) {
  unit <- findInterval(time, c(1e-3, 1)) + 1
  paste(signif(time * c(1e6, 1e3, 1)[unit], 3), c("us", "ms", "s")[unit])
}

# One line of the report. Without a bound the figure is only for the record.
report <- function(what, figure, detail = "", at_least = NULL, at_most = NULL) {
  goal <- c(sprintf(">= %g", at_least), sprintf("<= %g", at_most), "")[1]
  verdict <- if (!nzchar(goal)) "" else if (all(figure >= at_least, figure <= at_most)) "met" else "MISSED"
  cat(sprintf("  %-58s %9s %-8s %-7s %s\n", what, format(signif(figure, 3)), goal, verdict, detail))
}

# How many times as fast `ours` is as `theirs`.
report_speedup <- function(what, ours, theirs, at_least = NULL) {
  report(what, theirs / ours, against(ours, theirs), at_least = at_least)
}

# How many times as long `ours` takes as `baseline`.
report_cost <- function(what, ours, baseline, at_most = NULL) {
  report(what, ours / baseline, against(ours, baseline), at_most = at_most)
}

against <- function(ours, theirs) paste(format_seconds(ours), "against", format_seconds(theirs))

# The least that reading a cached file into new columns could take: copying its bytes into fresh
# memory with huge pages, decoding nothing, on every processor, as a read of each workload uses
# them. The median of `runs`.
copy_limit <- function(path, runs = 9) {
  folder <- Sys.getenv("QUARVEL_TEST_LIBRARIES")
  if (!nzchar(folder)) stop("the library of limits is built by `make bench`")
  routines <- getDLLRegisteredRoutines(dyn.load(file.path(folder, "limits.so")))$.Call
  median(replicate(runs, .Call(routines$copy_into_fresh_memory, path, 0L)))
}
