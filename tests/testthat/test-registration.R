# routines.txt is the interface that R code is written against: each name with its argument count.
test_that("exactly the agreed routines are registered, and only their symbols reach them", {
  routines <- getDLLRegisteredRoutines("quarvel")$.Call
  registered <- paste(names(routines), vapply(routines, `[[`, 0L, "numParameters"))
  expect_identical(sort(registered, method = "radix"), readLines(test_path("routines.txt")))
  expect_error(.Call("C_quarvel_is_altrep", 1, PACKAGE = "quarvel"), "not available")
})

# In a new process: reads, keeps one column of each read and drops the rest, unloads the library,
# collects, and loads it again from `package` (its own folder, or a copy that is mapped anew). The
# kept columns are then written and serialised through the new load.
unload_and_load_again <- function(package) {
  examples <- new.env()
  for (example in c("read_dta.R", "write_dta.R", "cache.R")) {
    sys.source(system.file("examples", example, package = "quarvel"), examples)
  }
  read_both <- function() {
    read <- examples$read_dta(system.file("extdata", "households.dta", package = "quarvel"))
    cache <- tempfile(fileext = ".arrow")
    examples$save_cache(read, cache)
    list(dta = read, cache = examples$read_cache(cache))
  }
  values <- function(columns) lapply(columns, function(column) as.vector(unclass(column))[1:5])
  reads <- read_both()
  kept <- list(number = reads$cache$region, text = reads$cache$occupation, dta = reads$dta$age)
  before <- values(kept)
  rm(reads)

  library.dynam.unload("quarvel", find.package("quarvel"))
  unloadNamespace("quarvel")
  gc()
  after_unload <- identical(values(kept), before)

  loadNamespace("quarvel", lib.loc = package)
  again <- read_both()
  still_own <- .Call(quarvel:::C_quarvel_is_unmaterialized_numeric_altrep, kept$number)
  written <- tempfile(fileext = ".dta")
  examples$write_dta(structure(kept, class = "data.frame", row.names = c(NA, -200L)), written)
  round_trips <- c(
    written = identical(values(examples$read_dta(written)), before),
    serialised = identical(values(unserialize(serialize(kept, NULL))), before)
  )
  rm(again, kept)
  gc()
  list(
    after_unload = after_unload, round_trips = round_trips, still_own = still_own,
    loaded_from = getLoadedDLLs()$quarvel[["path"]]
  )
}

test_that("an unloaded library keeps the columns that it made, and loads again", {
  copy <- tempfile("library-")
  dir.create(copy)
  file.copy(find.package("quarvel"), copy, recursive = TRUE)
  cases <- list(
    # The same file is the same mapping: its classes, and so its columns, stay its own.
    list(library = dirname(find.package("quarvel")), still_own = TRUE),
    # A copy is mapped beside it: the old columns work, as another library's vectors.
    list(library = copy, still_own = FALSE)
  )
  for (case in cases) {
    outcome <- callr::r(unload_and_load_again, list(case$library))
    expect_true(outcome$after_unload)
    expect_identical(outcome$round_trips, c(written = TRUE, serialised = TRUE))
    expect_identical(outcome$still_own, case$still_own)
    expect_identical(dirname(dirname(dirname(outcome$loaded_from))), normalizePath(case$library))
  }
})
