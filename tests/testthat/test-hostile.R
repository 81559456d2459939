# QUARVEL_HOSTILE_SEED and QUARVEL_HOSTILE_CALLS choose another or a longer search.
hostile_setting <- function(name, default) as.integer(Sys.getenv(paste0("QUARVEL_HOSTILE_", name), default))

be_hostile <- function(folder, ...) {
  library(testthat)
  env <- new.env(parent = asNamespace("quarvel"))
  source_test_helpers(".", env)
  sys.source("hostile-caller.R", env)
  setwd(folder)
  env$call_every_routine(...)
}

for (gates in c("shipped", "open")) {
  test_that(paste("no argument crashes or hangs a routine, with the", gates, "gates"), {
    log <- withr::local_tempfile()
    calls <- hostile_setting("CALLS", 40)
    outcome <- tryCatch(
      callr::r(
        be_hostile, list(withr::local_tempdir(), hostile_setting("SEED", 1) + (gates == "open"), calls, log),
        libpath = c(if (gates == "open") open_gates_library(), .libPaths()),
        timeout = 30 * calls, stdout = NULL, stderr = errors <- withr::local_tempfile()
      ),
      error = function(error) {
        c(conditionMessage(error), utils::tail(readLines(log), 1), utils::tail(readLines(errors), 60))
      }
    )
    expect(identical(outcome, length(getDLLRegisteredRoutines("quarvel")$.Call)), paste(outcome, collapse = "\n"))
  })
}
