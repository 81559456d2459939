# When R fails in the middle of the library's work, the caller gets R's own condition, and the
# library's files, threads and memory are let go as after any other failure.

# What code raised, and what it printed on the way.
caught_quietly <- function(code) {
  printed <- utils::capture.output(type = "message", output <- utils::capture.output(
    caught <- tryCatch({
      code
      NULL
    }, error = identity, interrupt = identity)
  ))
  list(caught = caught, printed = c(output, printed))
}

expect_condition_whole <- function(code, expected) {
  outcome <- caught_quietly(code)
  label <- deparse1(substitute(code))
  expect_identical(outcome$caught, expected, label = label)
  expect_identical(outcome$printed, character(), label = label)
}

test_that("a column's own failure is its condition whole, and takes the write's file away", {
  trouble <- errorCondition("no luck", class = "column_trouble")
  refusal <- tryCatch(numeric(2^50), error = identity)
  spec <- write_specification(list2DF(list(x = structure(c(1, 2), labels = c(one = 1, two = 2)))))
  # Where the failing vector goes, the vector, and what it signals.
  cases <- list(
    list(c(3, 1, 5), .Call(platform()$failing_doubles, trouble), trouble),
    list(c(5, 1, 2), .Call(platform()$failing_doubles, trouble), trouble),
    list(c(3, 1, 5), .Call(C_quarvel_callback_double, c(1, 2), function() numeric(2^50), TRUE), refusal)
  )
  folder <- withr::local_tempdir()
  descriptors <- open_descriptors()
  for (case in cases) {
    spoilt <- spec
    spoilt[[case[[1]]]] <- case[[2]]
    expect_condition_whole(.Call(C_quarvel_write, spoilt, file.path(folder, "out.dta")), case[[3]])
  }
  expect_identical(dir(folder, all.files = TRUE, no.. = TRUE), character())
  expect_identical(open_descriptors(), descriptors)
})

test_that("R's refusal of memory reaches the caller as R worded it, with nothing printed", {
  path <- withr::local_tempfile(fileext = ".dta")
  write_dta(list2DF(list(x = runif(1.5e7))), path)
  read_with_little_memory <- function(path, caught_quietly) {
    mem.maxVSize(100)
    refusal <- tryCatch(numeric(1.5e7), error = identity)
    outcome <- caught_quietly(.Call(quarvel:::C_quarvel_read, path, NULL, 0, Inf, 0L, FALSE, NULL))
    list(class(outcome$caught), conditionMessage(outcome$caught), outcome$printed, conditionMessage(refusal))
  }
  outcome <- callr::r(read_with_little_memory, list(path, caught_quietly))
  expect_identical(outcome[[1]], c("simpleError", "error", "condition"))
  expect_identical(outcome[[2]], outcome[[4]])
  expect_identical(outcome[[3]], character())
})

test_that("a time limit that a read's poll meets is R's error, not an interrupt", {
  data <- list2DF(list(x = seq_len(2e5) / 3, s = rep(c("a", "b"), 1e5)))
  dta <- withr::local_tempfile(fileext = ".dta")
  write_dta(data, dta)
  cache <- withr::local_tempfile()
  save_cache(data, cache)
  reads <- list(
    dta = quote(.Call(C_quarvel_read, dta, NULL, 0, Inf, 2L, TRUE, NULL)),
    cache = quote(read_cache(cache, threads = 2))
  )
  stall_at_poll <- platform()$stall_at_poll
  for (read in names(reads)) {
    # The poll of each number in turn comes after the limit, until the read polls no more.
    outcomes <- character()
    printed <- utils::capture.output(type = "message", while (!"read" %in% outcomes && length(outcomes) < 500) {
      outcomes <- c(outcomes, tryCatch({
        setTimeLimit(elapsed = 0.05, transient = TRUE)
        .Call(stall_at_poll, length(outcomes) + 1L, 0.1, reads[[read]], environment())
        "read"
      }, error = conditionMessage, interrupt = function(condition) "interrupted"))
      setTimeLimit()
    })
    expect_gt(length(outcomes), 3)
    expect_identical(unique(outcomes), c("reached elapsed time limit", "read"), label = read)
    expect_identical(printed, character(), label = read)
  }
})

test_that("a read where no other thread can start reads on the calling thread alone", {
  path <- withr::local_tempfile(fileext = ".dta")
  write_dta(list2DF(list(x = seq_len(2e5) / 7)), path)
  read_in_tight_space <- function(platform, path) {
    limit <- getDLLRegisteredRoutines(dyn.load(platform))$.Call$limit_address_space
    loadNamespace("quarvel")
    expected <- seq_len(2e5) / 7
    .Call(limit, 6 * 2^20)
    read <- tryCatch(.Call(quarvel:::C_quarvel_read, path, NULL, 0, Inf, 4L, FALSE, NULL), error = conditionMessage)
    if (is.character(read)) read else identical(as.vector(read$x), expected)
  }
  expect_identical(callr::r(read_in_tight_space, list(test_library_path("platform"), path)), TRUE)
})

test_that("a shortage of the library's own on R's thread is met again once R has collected its garbage", {
  path <- withr::local_tempfile(fileext = ".arrow")
  save_cache(list(x = seq_len(1e7) / 7), path)
  read_beside_garbage <- function(platform, path) {
    limit <- getDLLRegisteredRoutines(dyn.load(platform))$.Call$limit_address_space
    source(system.file("examples", "write_dta.R", package = "quarvel"))
    source(system.file("examples", "cache.R", package = "quarvel"))
    # Garbage that only a collection gives back, and less room beside it than the read's buffers.
    garbage <- numeric(3e7)
    garbage[] <- 1
    rm(garbage)
    .Call(limit, 40 * 2^20)
    read <- tryCatch(read_cache(path), error = conditionMessage)
    if (is.character(read)) read else identical(read$x[c(1, 1e7)], c(1, 1e7) / 7)
  }
  expect_identical(callr::r(read_beside_garbage, list(test_library_path("platform"), path)), TRUE)
})

test_that("R's own shortage inside a routine of the library stays R's condition, whole, and leaves the column", {
  materialise_beyond_room <- function(platform) {
    limit <- getDLLRegisteredRoutines(dyn.load(platform))$.Call$limit_address_space
    source(system.file("examples", "modify.R", package = "quarvel"))
    x <- generated_column(rep_len(c(1, 2, 3), 2e7))
    invisible(gc())
    # Room for the library's own buffers, none for the column's 160 MB as R's doubles.
    .Call(limit, 64 * 2^20)
    caught <- tryCatch({
      x[2] <- 9
      NULL
    }, error = identity)
    list(class(caught), conditionMessage(caught), x[1:4])
  }
  outcome <- callr::r(materialise_beyond_room, list(test_library_path("platform")))
  expect_identical(outcome[[1]], c("simpleError", "error", "condition"))
  expect_match(outcome[[2]], "^cannot allocate vector of size 152\\.6 Mb$")
  expect_identical(as.vector(outcome[[3]]), c(1, 2, 3, 1))
})
