# The datasets that the benchmarks read and write, as .dta files of release 118. They are generated
# once, from a seed, by the few lines of R below, which share nothing with the library.

WORKLOAD_FOLDER <- Sys.getenv("QUARVEL_BENCH_DATA", "build/bench")

# Each variable is its storage and a function from a row count to that many values.
whole_numbers <- function(storage, max) {
  list(storage = storage, draw = function(n) sample.int(max, n, replace = TRUE))
}
fractions <- function(storage) list(storage = storage, draw = runif)
random_texts <- function(count, width) {
  do.call(paste0, replicate(width, sample(letters, count, replace = TRUE), simplify = FALSE))
}
texts <- function(storage, distinct, width) {
  list(storage = storage, draw = function(n) {
    sample(random_texts(distinct, width), n, replace = distinct < n)
  })
}

byte <- whole_numbers("byte", 100)
long <- whole_numbers("long", 2e9)
WORKLOADS <- list(
  survey = list(rows = 1e6, variables = rep(
    list(byte, whole_numbers("int", 32000), long, fractions("float"), fractions("double"),
         texts("str12", 200, 12)),
    c(60, 15, 8, 7, 5, 5)
  )),
  wide = list(rows = 4e4, variables = rep(list(byte), 5000)),
  tall = list(rows = 15e6, variables = list(byte, long, fractions("float"), fractions("double"))),
  text = list(rows = 1e6, variables = list(
    texts("str16", 1e6, 16), texts("str24", 2e4, 24), texts("str12", 12, 12), texts("strL", 1e5, 200)
  ))
)

workload_path <- function(name) {
  path <- file.path(WORKLOAD_FOLDER, paste0(name, ".dta"))
  if (!file.exists(path)) {
    dir.create(WORKLOAD_FOLDER, recursive = TRUE, showWarnings = FALSE)
    partial <- tempfile(tmpdir = WORKLOAD_FOLDER)
    withr::with_seed(1, write_workload(WORKLOADS[[name]], partial))
    file.rename(partial, path)
  }
  path
}

NUMERIC_STORAGES <- data.frame(
  row.names = c("byte", "int", "long", "float", "double"),
  code = 65530:65526, width = c(1, 2, 4, 4, 8)
)

little_endian <- function(x, size) {
  if (size < 8) return(writeBin(as.integer(x), raw(), size = size, endian = "little"))
  little_endian(rbind(x, 0), 4)
}
padded <- function(x, width) {
  unlist(lapply(x, function(text) c(charToRaw(text), raw(width - nchar(text, "bytes")))))
}
tagged <- function(tag, ...) {
  c(charToRaw(sprintf("<%s>", tag)), ..., charToRaw(sprintf("</%s>", tag)))
}

# A variable's type code, its cells, and for a strL its records.
encode_variable <- function(storage, values, position) {
  if (storage == "strL") {
    first_row <- match(values, values)
    rows <- unique(first_row)
    contents <- matrix(writeBin(values[rows], raw()), ncol = length(rows))
    each <- function(bytes) matrix(bytes, length(bytes), length(rows))
    records <- rbind(
      each(c(charToRaw("GSO"), little_endian(position, 4))), matrix(little_endian(rows, 8), 8),
      each(c(as.raw(130), little_endian(nrow(contents), 4))), contents
    )
    pointers <- matrix(little_endian(first_row, 8), 8)[c(7, 8, 1:6), ]
    pointers[1, ] <- as.raw(position)
    list(code = 32768, cells = pointers, records = records)
  } else if (is.character(values)) {
    list(code = nchar(values[1]), cells = charToRaw(paste(values, collapse = "")))
  } else {
    type <- NUMERIC_STORAGES[storage, ]
    list(code = type$code, cells = writeBin(values, raw(), size = type$width, endian = "little"))
  }
}

write_workload <- function(workload, path) {
  rows <- workload$rows
  count <- length(workload$variables)
  storages <- vapply(workload$variables, `[[`, "", "storage")
  variables <- lapply(seq_len(count), function(position) {
    encode_variable(storages[position], workload$variables[[position]]$draw(rows), position)
  })
  header <- c(charToRaw("<stata_dta>"), tagged("header",
    tagged("release", charToRaw("118")), tagged("byteorder", charToRaw("LSF")),
    tagged("K", little_endian(count, 2)), tagged("N", little_endian(rows, 8)),
    tagged("label", raw(2)), tagged("timestamp", raw(1))
  ))
  sections <- list(
    header,
    tagged("map", raw(14 * 8)),
    tagged("variable_types", little_endian(vapply(variables, `[[`, 0, "code"), 2)),
    tagged("varnames", padded(paste0("v", seq_len(count)), 129)),
    tagged("sortlist", raw(2 * (count + 1))),
    tagged("formats", padded(ifelse(startsWith(storages, "str"), "%24s", "%10.0g"), 57)),
    tagged("value_label_names", raw(129 * count)),
    tagged("variable_labels", raw(321 * count)),
    tagged("characteristics"),
    tagged("data", do.call(rbind, lapply(variables, function(v) matrix(v$cells, ncol = rows)))),
    tagged("strls", unlist(lapply(variables, `[[`, "records"))),
    tagged("value_labels"),
    charToRaw("</stata_dta>")
  )
  sections[[2]] <- tagged("map", little_endian(c(0, cumsum(lengths(sections))), 8))
  file <- file(path, "wb")
  on.exit(close(file))
  for (section in sections) writeBin(section, file)
}
