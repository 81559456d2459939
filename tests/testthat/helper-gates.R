# Pins cannot be undone, and the gates open only in a second build of the library. Tests that need
# either run in an R process of their own.

# A library of R packages that holds this one, with the open gates' code in place of its own.
open_gates_library <- function() {
  code <- test_library_path("open-gates/quarvel")
  library <- file.path(tempdir(), "open-gates")
  if (dir.create(library, showWarnings = FALSE)) {
    file.copy(find.package("quarvel"), library, recursive = TRUE)
    file.copy(code, file.path(library, "quarvel", "libs"), overwrite = TRUE)
  }
  library
}

# Runs in the new process. Gives NA for each expectation that is met, and else its complaint.
run_expectations <- function(block, gates_open) {
  library(testthat)
  local_edition(3)
  env <- new.env(parent = asNamespace("quarvel"))
  env$gates_open <- gates_open
  source_test_helpers(".", env)

  outcomes <- character()
  withCallingHandlers(
    eval(call("function", NULL, block[[1]]), env)(),
    expectation = function(outcome) {
      met <- inherits(outcome, "expectation_success")
      outcomes <<- c(outcomes, if (met) NA else conditionMessage(outcome))
      invokeRestart("continue_test")
    },
    warning = function(warning) outcomes <<- c(outcomes, conditionMessage(warning))
  )
  outcomes
}

# Runs a block of expectations in a new process for each of `gates`: "shipped", "open" or both. The
# block sees the routines, the helpers and the flag `gates_open`, but no variable of the test.
with_gates <- function(gates, code) {
  block <- list(substitute(code))
  for (state in match.arg(gates, c("shipped", "open"), several.ok = TRUE)) {
    outcomes <- callr::r(
      run_expectations, list(block, state == "open"),
      libpath = c(if (state == "open") open_gates_library(), .libPaths()),
      env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0")
    )
    for (outcome in outcomes) expect(is.na(outcome), sprintf("With the %s gates: %s", state, outcome))
  }
}
