# Reading .dta files from a warm page cache, against haven::read_dta.

GOALS <- c(survey = 60, wide = 100, tall = 40, text = 10)
# How many times its floor, first_read_floor(), a first read may take: the floor, and about a
# repeated read besides, which reads the cached file and decodes it into memory that is no longer
# fresh. A repeated read took 0.2 to 0.3 times the floor of wide and tall, 1 to 1.3 times that of
# survey, whose texts are interned, and 6 to 13 times that of text, which has four million of them.
FLOOR_GOALS <- c(survey = 2.5, wide = 2, tall = 2, text = 20)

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

# The bytes of each vector that a read of the file makes: the cells of a narrow numeric column, one
# to four a row; R's doubles for a double one; and for a column of texts, which the read keeps in
# memory of its own, a code of four bytes a row and the bytes of its distinct texts.
result_vector_bytes <- function(data) {
  as.double(unlist(lapply(data, function(x) {
    storage <- attribute_or(x, "stata.storage")
    if (is.null(storage)) return(c(4 * length(x), sum(nchar(unique(as.vector(x)), "bytes"))))
    length(x) * if (storage == "double") 8 else NUMERIC_STORAGES[storage, "width"]
  }), use.names = FALSE))
}

# The least that a first read could take: a new R process, as first_read() starts it, that makes
# vectors of those sizes and writes every byte of them on as many threads as the read takes, paying
# the same first collection of R's and the same fresh pages. The median of `runs`.
first_read_floor <- function(sizes, runs = 9) {
  folder <- Sys.getenv("QUARVEL_TEST_LIBRARIES")
  if (!nzchar(folder)) stop("the library of limits is built by `make bench`")
  median(replicate(runs, callr::r(args = list(sizes, file.path(folder, "limits.so")),
                                  function(sizes, library) {
    source(system.file("examples/read_dta.R", package = "quarvel"), local = TRUE)
    loadNamespace("quarvel")
    routines <- getDLLRegisteredRoutines(dyn.load(library))$.Call
    .Call(routines$fill_fresh_vectors, sizes, 0L)
  })))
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
  # For the record only: a repeated read writes into pages that the process has had before, which
  # a new process must first be given, so the first read is held to the floor that pays for them.
  report_cost(paste(name, "first read of a process, against the repeated"), first, ours)
  report_cost(paste(name, "repeated read, against the limit"), ours, limit)
  report_cost(paste(name, "first read of a process, against its floor"), first,
              first_read_floor(result_vector_bytes(read_dta(path))), at_most = FLOOR_GOALS[[name]])
  if (name == "survey") {
    report_speedup("survey on one thread against haven", one_thread, haven, at_least = 20)
    report_cost("100 rows of survey, as a share of all", first_rows, ours, at_most = 0.01)
    report("peak memory of survey, over its file size", max(firsts["bytes", ]) / file.size(path),
           at_most = 0.9)
  }
}
