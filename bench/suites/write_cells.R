# Writing a million rows of one numeric variable to memory, against writing the same bytes there:
# the floor, which pays for the file's pages as the writer does and encodes nothing.

ROWS <- 1e6
# A write may take this many times its floor: a little above the most that any source of the
# storage took when each road still had its own encoding (1.4 times for double to 3.8 for byte),
# a narrow storage having fewer bytes to bear the same fixed cost of a write.
GOALS <- c(byte = 4, int = 2.5, long = 2, float = 2, double = 1.75)

folder <- if (dir.exists("/dev/shm")) "/dev/shm" else tempdir()
path <- tempfile("cells-", folder, ".dta")
floor_path <- tempfile("floor-", folder, ".dta")

# Numbers that the storage holds, with a tenth NA if `gaps`.
values_for <- function(storage, source, gaps) {
  largest <- c(byte = 100, int = 32000, long = 2e9, float = 1e6, double = 1e6)[[storage]]
  values <- switch(source,
    logical = sample(c(TRUE, FALSE), ROWS, replace = TRUE),
    integer = sample.int(min(largest, .Machine$integer.max), ROWS, replace = TRUE),
    # Quarters, which a float holds exactly.
    double = if (storage %in% c("float", "double")) round(runif(ROWS, -largest, largest)) / 4
             else as.double(sample.int(largest, ROWS, replace = TRUE))
  )
  if (gaps) values[sample.int(ROWS, ROWS / 10)] <- NA
  values
}

for (storage in names(GOALS)) {
  for (source in c("double", "integer", "logical")) {
    for (gaps in c(FALSE, TRUE)) {
      values <- values_for(storage, source, gaps)
      data <- list2DF(list(x = structure(values, stata.storage = storage)))
      write_dta(data, path)
      bytes <- readBin(path, "raw", file.size(path))
      written <- read_dta(path)$x
      stopifnot(identical(as.double(unclass(written)), as.double(values)))

      times <- seconds_in_turn(write_dta(data, path), writeBin(bytes, floor_path), runs = 21,
                               setup = unlink(c(path, floor_path)))
      stopifnot(identical(readBin(floor_path, "raw", length(bytes)), bytes))
      what <- sprintf("%s from %s%s, against its floor", storage, source,
                      if (gaps) ", a tenth missing" else "")
      report_cost(what, times[["ours"]], times[["theirs"]], at_most = GOALS[[storage]])
    }
  }
}
unlink(c(path, floor_path))
