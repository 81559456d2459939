# The path of a cache file of the columns, which lasts as long as the calling test.
local_cache <- function(data, ..., env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".arrow", .local_envir = env)
  save_cache(data, path, ...)
  path
}

# Tells tagged NAs apart, and minds the order of attributes.
expect_same_bits <- function(actual, expected, label = deparse1(substitute(actual))) {
  same <- identical(actual, expected, single.NA = FALSE, attrib.as.set = FALSE)
  expect_true(same, label = paste(label, "is as expected"))
  if (!same) expect_identical(attributes(actual), attributes(expected), label = label)
}

# Doubles that declare a Stata storage, with the attributes that a read gives them.
stata_doubles <- function(x, storage) {
  structure(x, stata.storage = storage,
            class = c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double"))
}

# A copy of a file whose last `old`, or every one, is overwritten with `new`, as another program
# might have left it.
local_patched_cache <- function(path, old, new, every = FALSE, env = parent.frame()) {
  as_bytes <- function(x) if (is.character(x)) charToRaw(x) else x
  bytes <- readBin(path, "raw", file.size(path))
  at <- grepRaw(as_bytes(old), bytes, fixed = TRUE, all = TRUE)
  for (first in if (every) at else at[length(at)]) {
    bytes[first + seq_along(as_bytes(new)) - 1] <- as_bytes(new)
  }
  patched <- withr::local_tempfile(.local_envir = env)
  writeBin(bytes, patched)
  patched
}

# The columns of a file of every type that another program wrote, as the corpus describes them: row
# i is NA when i %% 5 is 4, and otherwise holds i in the form that the column's name gives.
expect_foreign_types <- function(types, label, rows = 0:19) {
  row <- replace(rows, rows %% 5 == 4, NA)
  testthat::expect_length(types, 26)
  for (name in names(types)) {
    expected <- switch(sub("_.*", "", sub("^large_", "", name)),
      bool = row %% 2 == 1,
      int8 = , int16 = , int32 = , uint8 = , uint16 = row,
      int64 = , uint32 = , uint64 = as.double(row),
      float32 = , float64 = row / 4,
      date32 = .Date(as.double(row)),
      timestamp = .POSIXct(as.double(row), "UTC"),
      duration = .difftime(as.double(row), "secs"),
      dictionary = factor(row %% 3, labels = c("lo", "mid", "hi"), ordered = name == "dictionary_int8"),
      replace(paste0("\u00e9", row), is.na(row), NA)
    )
    testthat::expect_identical(types[[name]], expected, label = paste(label, name))
  }
}
