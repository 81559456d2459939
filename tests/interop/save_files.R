# Saves one frame of every kind of column, once with each codec, into the folder that is given.
# check_files.mjs states what each row must hold.
for (name in c("write_dta.R", "cache.R")) source(system.file("examples", name, package = "quarvel"))

row <- seq_len(70000) - 1L
gaps <- function(x) replace(x, row %% 7 == 3, NA)
stata <- function(x, storage) structure(gaps(as.double(x)), stata.storage = storage)

frame <- structure(list2DF(list(
  logical = gaps(row %% 3 == 0),
  integer = gaps(row - 5L),
  double = gaps(row / 4),
  character = gaps(paste0("\u00e9", row)),
  raw = as.raw(row %% 256),
  factor = factor(gaps(row %% 3), labels = c("low", "mid", "high")),
  date = .Date(gaps(as.double(row))),
  time = .POSIXct(gaps(row + 0.25), tz = "UTC"),
  span = .difftime(gaps(as.double(row)), "mins"),
  labelled = structure(gaps(row), labels = c(none = 0L)),
  byte = stata(row %% 100, "byte"),
  int = stata(row %% 30000, "int"),
  long = stata(-row, "long"),
  float = stata(row / 2, "float"),
  stata_double = stata(row / 8, "double")
)), label = "Every kind")

for (codec in c("uncompressed", "lz4", "zstd")) {
  save_cache(frame, file.path(commandArgs(trailingOnly = TRUE), paste0(codec, ".arrow")), codec)
}
