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

# What `script` prints, run by Rscript after `prefix`, which sets up the child's process.
print_from_rscript <- function(script, prefix = "") {
  command <- paste(prefix, shQuote(file.path(R.home("bin"), "Rscript")))
  system(paste(command, shQuote(withr::local_tempfile(lines = script))), intern = TRUE)
}

# What `script` prints, run by Rscript where the permission bits of files bind, as they bind anyone
# but root: as root, by a child that has given up the two powers that pass them.
print_bound_by_permissions <- function(script) {
  if (Sys.info()[["effective_user"]] != "root") return(print_from_rscript(script))
  setpriv <- "setpriv --bounding-set=-dac_override,-dac_read_search"
  skip_if(system(paste(setpriv, "true"), ignore.stdout = TRUE, ignore.stderr = TRUE) != 0,
          "setpriv cannot give up root's powers")
  print_from_rscript(script, setpriv)
}

# What `script` prints, run by Rscript where the first sync of a folder after each rename fails, as
# on a disk that can no longer be written.
print_with_failing_folder_sync <- function(script) {
  preload <- trimws(paste(Sys.getenv("LD_PRELOAD"), test_library_path("failing_folder_sync")))
  print_from_rscript(script, paste0("LD_PRELOAD=", shQuote(preload)))
}

# Gives another's file to nobody, as only root may; FALSE where that could not be done.
give_away <- function(path) {
  Sys.info()[["effective_user"]] == "root" &&
    system2("chown", c("65534:65534", shQuote(path)), stderr = FALSE) == 0
}

# A folder that may be written but not read, as a drop box, readable again once the test ends.
local_drop_box <- function(env = parent.frame()) {
  box <- withr::local_tempdir(.local_envir = env)
  Sys.chmod(box, "0333", use_umask = FALSE)
  withr::defer(Sys.chmod(box, "0755", use_umask = FALSE), envir = env)
  box
}
