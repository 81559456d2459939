# The tests run inside the package's namespace, so they name routines directly:
# .Call(C_quarvel_read, ...).

options(warning.length = 8170)

# A path below the folder of files that other programs wrote.
corpus_path <- function(...) {
  corpus <- Sys.getenv("QUARVEL_CORPUS")
  skip_if(!dir.exists(corpus), "QUARVEL_CORPUS does not name the corpus")
  file.path(corpus, ...)
}

# The path of a library from tests/libraries.
test_library_path <- function(name) {
  folder <- Sys.getenv("QUARVEL_TEST_LIBRARIES")
  skip_if(!nzchar(folder), "the test libraries are built by `make test`")
  file.path(folder, paste0(name, .Platform$dynlib.ext))
}

# The routines of tests/libraries/platform.cpp.
platform <- function() getDLLRegisteredRoutines(dyn.load(test_library_path("platform")))$.Call

# Unlike expect_error(), compares the whole message.
expect_refusal <- function(code, message) {
  raised <- tryCatch({
    code
    "(no error)"
  }, error = conditionMessage)
  expect_identical(raised, message, label = deparse1(substitute(code)))
}

# Leaves an interrupt pending for the next poll. Call it last before the .Call, in a compiled or
# very short function: R's evaluator polls too.
raise_sigint <- function() tools::pskill(Sys.getpid(), tools::SIGINT)

expect_interrupt <- function(code) {
  outcome <- tryCatch({
    code
    "returned"
  }, interrupt = function(condition) "interrupted", error = conditionMessage)
  expect_identical(outcome, "interrupted", label = deparse1(substitute(code)))
}

with_gctorture <- function(code) {
  jit <- compiler::enableJIT(0)
  previous <- gctorture(TRUE)
  on.exit({
    gctorture(previous)
    compiler::enableJIT(jit)
  })
  code
}

open_descriptors <- function() length(dir("/proc/self/fd"))
