save_specification <- function(spec, path, compression = "uncompressed", threads = 0L, checksums = TRUE) {
  .Call(C_quarvel_save_arrow, spec, path, compression, threads, checksums)
}

test_that("a refused or interrupted save leaves the old file as it was", {
  path <- local_cache(list(old = 1))
  old <- tools::md5sum(path)

  with_parts <- function(...) replace(cache_specification(list(x = 1)), ...names(), list(...))
  with_column <- function(x = 1, ...) {
    with_parts(columns = list(replace(cache_column(x, "x"), ...names(), list(...))))
  }
  with_table <- function(keys, texts = "a", times = 1) {
    with_parts(tables = rep(list(list("t", keys, texts)), times))
  }
  with_levels <- function(code, levels) with_column(structure(code, levels = levels, class = "factor"))
  invalid <- `Encoding<-`("\xff", "UTF-8")

  cases <- list(
    "internal Arrow specification must be a five-element list" = list(),
    "invalid internal Arrow specification" = with_parts(metadata = 1),
    "internal `output container` contains a missing string" = with_parts(container = NA_character_),
    "the dataset label is not valid UTF-8" = with_parts(label = invalid),
    "internal Arrow column must be a fourteen-element list" = with_parts(columns = list(1)),
    "internal Arrow columns have different lengths" = cache_specification(list(a = 1, b = 1:2)),
    "invalid internal Arrow column metadata" = with_column(labelled = NA),
    "invalid internal Arrow value-label table index" = with_column(table = 0L),
    "internal `time zone` must be one non-missing string" = with_column(tz = 1),
    "invalid internal Arrow column kind" = with_column(kind = 11L),
    "internal Arrow integer column has the wrong type" = with_column(kind = 10L),
    "internal Arrow factor column has the wrong type" = with_column(1L, kind = 5L),
    "column `x` has invalid string storage" = with_column(string_storage = 2046L),
    "column `x` has no declared Stata storage" = with_column(kind = 9L),
    "invalid native Stata storage code" = with_column(kind = 9L, storage = 7L),
    "column `x` row 1 is not valid UTF-8" = with_column(invalid),
    "note 2 of column `x` is not valid UTF-8" =
      with_column(metadata = c("\x1equarvel:dta-metadata:1", "1", "2", invalid, "0")),
    "column `x` has unsupported difftime units `months`" = with_column(.difftime(1, "months")),
    "column `x` has a factor code outside its levels" = with_levels(2L, "a"),
    "column `x` has a duplicate factor level" = with_levels(1L, c("a", "b", "a")),
    "column `x` has a duplicate factor level" = with_levels(1L, c(NA_character_, NA)),
    "column `x` cannot combine legacy tail values with extended missing `.b`" =
      with_column(stata_doubles(c(tagged("b"), 101), "byte")),
    "internal Arrow value-label table must be a three-element list" = with_parts(tables = list(1)),
    "invalid internal Arrow value-label table metadata" = with_table(c(1, 2)),
    "internal `value-label text` contains a missing string" = with_table(1, NA_character_),
    "value-label table `t` key 1 (2147483648) is not a representable integer" = with_table(2^31),
    "value-label table `t` key 1 is NaN or an invalid tagged missing" = with_table(NaN),
    "duplicate value-label table name `t`" = with_table(1, times = 2),
    "the data frame's quarvel Arrow profile metadata is invalid: dataset output_container must be a nonempty name without surrounding whitespace" =
      with_parts(container = " tibble"),
    "from a column" = with_column(.Call(C_quarvel_callback_character, "a", function() stop("from a column")))
  )
  for (i in seq_along(cases)) expect_refusal(save_specification(cases[[i]], path), names(cases)[i])
  expect_error(save_specification(with_table(NA_real_), path), "entry 0 uses system missing")

  spec <- with_parts()
  expect_refusal(save_specification(spec, path, "LZ4"), "unknown compression `LZ4`")
  path_refusals <- list(
    "internal `path` must be one non-missing string" = NULL,
    "internal `path` contains a missing string" = NA_character_,
    "the output path is not valid UTF-8" = `Encoding<-`("\xff", "UTF-8")
  )
  for (i in seq_along(path_refusals)) {
    expect_refusal(save_specification(spec, path_refusals[[i]]), names(path_refusals)[i])
  }
  expect_refusal(save_specification(spec, path, checksums = NA), "internal checksums flag must be TRUE or FALSE")
  expect_interrupt({
    raise_sigint()
    .Call(C_quarvel_save_arrow, spec, path, "lz4", 0L, TRUE)
  })
  expect_identical(tools::md5sum(path), old)

  expect_match(.Call(C_quarvel_datasig, with_levels(1L, c("a", "a")), 0L), "^1:1:")
})

test_that("a save takes the place of the old file only once it is complete", {
  folder <- withr::local_tempdir()
  path <- file.path(folder, "data.arrow")
  save_cache(list(x = 1:3), path)
  earlier <- .Call(C_quarvel_open_arrow, path)
  withr::defer(.Call(C_quarvel_close_arrow, earlier))
  save_cache(list(x = 4:6), path)
  expect_identical(read_cache(path)$x, 4:6)
  expect_identical(.Call(C_quarvel_read_arrow, earlier, NULL, 0, Inf, TRUE, TRUE, TRUE, 0L, FALSE, FALSE)$x, 1:3)
  expect_identical(dir(folder, all.files = TRUE, no.. = TRUE), "data.arrow")
})

test_that("a save that runs out of room leaves the old file as it was", {
  skip_if_not(Sys.info()[["sysname"]] == "Linux" && Sys.info()[["effective_user"]] == "root",
              "mounting a file system needs root on Linux")
  folder <- withr::local_tempdir()
  quiet <- function(command, ...) system2(command, c(...), stdout = FALSE, stderr = FALSE)
  skip_if_not(quiet("mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", shQuote(folder)) == 0,
              "cannot mount a tmpfs")
  withr::defer(quiet("umount", shQuote(folder)))
  path <- file.path(folder, "data.arrow")
  save_cache(list(x = 1:3), path)
  old <- readBin(path, "raw", file.size(path))
  quiet("dd", "if=/dev/zero", paste0("of=", shQuote(file.path(folder, "filler"))), "bs=4096")

  expect_refusal(save_cache(list(x = 4:6), path),
                 sprintf("Arrow file I/O error on `%s`: No space left on device (os error 28)", path))
  expect_identical(readBin(path, "raw", file.size(path) + 1), old)
  expect_identical(dir(folder, all.files = TRUE, no.. = TRUE), c("data.arrow", "filler"))
})

test_that("a path that is not a regular file is refused at once, but a link to one is followed", {
  folder <- withr::local_tempdir()
  pipe <- file.path(folder, "pipe")
  skip_if_not(system2("mkfifo", shQuote(pipe)) == 0, "mkfifo cannot make a pipe")
  # Nothing writes to the pipe, so an open that waited for a writer would wait for good.
  outcomes <- callr::r(function(paths) {
    for (name in c("write_dta.R", "cache.R", "read_dta.R")) {
      source(system.file("examples", name, package = "quarvel"))
    }
    attempts <- list(function(path) save_cache(list(x = 1), path), read_cache, read_dta)
    outcome <- function(attempt, path) tryCatch({attempt(path); "(no error)"}, error = conditionMessage)
    sapply(paths, function(path) vapply(attempts, outcome, "", path))
  }, list(c(pipe, "/dev/null", folder)), timeout = 60)
  refusals <- paste(c("`path`", "`path`", "`file`"), "is not a regular file")
  expect_identical(unname(outcomes), matrix(refusals, 3, 3))
  expect_identical(dir(folder), "pipe")

  target <- local_cache(list(x = 1))
  file.symlink(target, link <- file.path(folder, "link.arrow"))
  save_cache(list(x = c(1.5, 2.5)), link)
  expect_identical(read_cache(link)$x, c(1.5, 2.5))
  expect_identical(Sys.readlink(link), target)
})

test_that("a save through a link that leads nowhere yet creates the file where it leads", {
  withr::local_dir(withr::local_tempdir())
  dir.create("sub")
  file.symlink("sub/target.arrow", "dangling.arrow")
  file.symlink("dangling.arrow", "chain.arrow")
  for (link in c("dangling.arrow", "chain.arrow")) {
    unlink("sub/target.arrow")
    save_cache(list(x = c(1.5, 2.5)), link)
    expect_identical(read_cache("sub/target.arrow")$x, c(1.5, 2.5))
    expect_identical(Sys.readlink(c("chain.arrow", "dangling.arrow")), c("dangling.arrow", "sub/target.arrow"))
    expect_identical(dir("sub", all.files = TRUE, no.. = TRUE), "target.arrow")
  }
  file.symlink("missing/target.arrow", "nowhere.arrow")
  expect_refusal(save_cache(list(x = 1), "nowhere.arrow"),
                 "Arrow file I/O error on `nowhere.arrow`: No such file or directory (os error 2)")
  expect_identical(dir(all.files = TRUE, no.. = TRUE),
                   c("chain.arrow", "dangling.arrow", "nowhere.arrow", "sub"))
})

test_that("a save into a folder that may be written but not read replaces the file", {
  box <- local_drop_box()
  Sys.chmod(box, "0755")
  save_cache(list(x = 1:3), file.path(box, "old.arrow"))
  Sys.chmod(box, "0333", use_umask = FALSE)
  outcome <- print_bound_by_permissions(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'source(system.file("examples", "cache.R", package = "quarvel"))',
    sprintf('for (name in c("old.arrow", "new.arrow")) cat(tryCatch({save_cache(list(x = 4:6), file.path("%s", name)); "saved"}, error = conditionMessage), "")', box)
  ))
  expect_identical(outcome, "saved saved ")
  Sys.chmod(box, "0755")
  expect_identical(dir(box, all.files = TRUE, no.. = TRUE), c("new.arrow", "old.arrow"))
  for (name in c("old.arrow", "new.arrow")) expect_identical(read_cache(file.path(box, name))$x, 4:6)
})

test_that("a save refuses a file that no write could change, and leaves it as it was", {
  box <- local_drop_box()
  Sys.chmod(box, "0755")
  paths <- file.path(box, c("read-only.arrow", "others.arrow"))
  for (path in paths) save_cache(list(x = 1:3), path)
  Sys.chmod(paths, c("0444", "0640"), use_umask = FALSE)
  # Another's file, as a drop box holds.
  refused <- if (give_away(paths[2])) paths else paths[1]
  Sys.chmod(box, "0333", use_umask = FALSE)
  outcome <- print_bound_by_permissions(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'source(system.file("examples", "cache.R", package = "quarvel"))',
    sprintf('for (path in c(%s)) cat(tryCatch({save_cache(list(x = 4:6), path); "saved"}, error = conditionMessage), "\n")',
            toString(shQuote(refused, "cmd")))
  ))
  expect_identical(outcome, sprintf("Arrow file I/O error on `%s`: Permission denied (os error 13) ", refused))
  Sys.chmod(box, "0755")
  expect_identical(dir(box, all.files = TRUE, no.. = TRUE), sort(basename(paths)))
  for (path in paths) expect_identical(read_cache(path)$x, 1:3)
})

test_that("a write whose folder cannot be synced once the file is in place warns that it may not be durable", {
  folder <- withr::local_tempdir()
  paths <- file.path(folder, c("saved.arrow", "written.dta"))
  # Under options(warn = 2) the warning is R's error, and the file is in place all the same.
  outcome <- print_with_failing_folder_sync(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'source(system.file("examples", "cache.R", package = "quarvel"))',
    sprintf('writes <- list(function(x) save_cache(list(x = x), "%s"), function(x) write_dta(list(x = x), "%s"))',
            paths[1], paths[2]),
    'said <- function(condition) paste0(class(condition)[2], ": ", conditionMessage(condition))',
    'for (write in writes) cat(tryCatch({write(1:3); "(nothing)"}, warning = said), "\\n")',
    'options(warn = 2)',
    'for (write in writes) cat(tryCatch({write(4:6); "(nothing)"}, error = said), "\\n")'
  ))
  unsynced <- sprintf("the file `%s` is in place, but its folder could not be synced, so it may not be durable: Input/output error (os error 5)", paths)
  expect_identical(outcome, paste(c(paste("warning:", unsynced), paste("error: (converted from warning)", unsynced)), ""))
  expect_identical(read_cache(paths[1])$x, 4:6)
  expect_identical(values_of(read_dta(paths[2])$x), c(4, 5, 6))
})

test_that("verify checks every buffer that the manifest covers, with or without the profile", {
  path <- local_cache(list(x = c(1.5, 2.5, 3.5), y = 1:3))
  damaged <- local_patched_cache(path, writeBin(2.5, raw()), writeBin(2.75, raw()))
  for (profile in c(TRUE, FALSE)) {
    expect_refusal(read_cache(damaged, profile = profile),
                   "checksum mismatch in column `x`, record batch 0: the file is corrupt (pass `verify = FALSE` to read it anyway)")
    expect_identical(read_cache(damaged, columns = 2, profile = profile)$y, 1:3)
    expect_identical(as.double(read_cache(damaged, verify = FALSE, profile = profile)$x), c(1.5, 2.75, 3.5))
  }
  # A footer that has lost its profile version still holds the manifest: the data is not taken for
  # another program's, which would go unverified.
  unversioned <- local_patched_cache(damaged, "quarvel:profile-version", "quarvel:profile-versioN")
  for (profile in c(TRUE, FALSE)) {
    expect_refusal(read_cache(unversioned, profile = profile),
                   "the footer is damaged: it holds quarvel Arrow profile metadata without its profile version, so it cannot be verified; pass `verify = FALSE` to read it unverified")
  }
  expect_identical(read_cache(unversioned, verify = FALSE)$x, c(1.5, 2.75, 3.5))
})

test_that("a read that verifies a file whose checksums it cannot check fails, and says what would read it", {
  path <- local_cache(list(x = c(1.5, 2.5)))
  # The one-character text "0" after its length.
  version <- as.raw(c(1, 0, 0, 0, 0x30, 0))
  unchecked <- "the file was saved without checksums, so it cannot be verified; pass `verify = FALSE` to read it unverified"
  unknown_algorithm <- "malformed quarvel Arrow profile metadata (profile version \"0\"): unknown checksum algorithm `XXH64`; pass `verify = FALSE` to read it unverified"
  newer <- "this file uses quarvel Arrow profile version \"1\", which this version of quarvel does not understand; upgrade the quarvel package, or "
  uncovered <- "malformed quarvel Arrow profile metadata (profile version \"0\"): checksums document does not cover every buffer of column `x`, record batch 0; pass `verify = FALSE` to read it unverified"
  # The file, then the refusals without the profile and with it.
  cases <- list(
    list(local_cache(list(x = c(1.5, 2.5)), checksums = FALSE), unchecked, unchecked),
    list(local_patched_cache(path, "xxh64", "XXH64"), unknown_algorithm, unknown_algorithm),
    list(local_patched_cache(path, version, replace(version, 5, charToRaw("1"))),
         paste0(newer, "pass `verify = FALSE` to read it unverified"),
         paste0(newer, "pass `profile = FALSE` and `verify = FALSE` to read the raw storage arrays without Stata semantics and unverified")),
    # A checksum that is no hexadecimal text.
    list(local_patched_cache(path, "[[\"", "[[\"G"), uncovered, uncovered)
  )
  # A signature asked for as well has to be dropped too.
  and_unsigned <- function(refusal) {
    sub("`verify = FALSE` to read it unverified$",
        "`verify = FALSE` and `datasig = FALSE` to read it unverified and without its signature", refusal)
  }
  for (case in cases) {
    expect_refusal(read_cache(case[[1]], profile = FALSE), case[[2]])
    expect_refusal(read_cache(case[[1]]), case[[3]])
    expect_refusal(read_cache(case[[1]], profile = FALSE, datasig = TRUE), and_unsigned(case[[2]]))
    expect_identical(as.double(read_cache(case[[1]], verify = FALSE, profile = FALSE)$x), c(1.5, 2.5))
  }
})

test_that("a window of a batch is refused for nothing that reading the whole batch would accept", {
  text <- strrep(sprintf("%04d", seq_len(65536) %% 10000), 1060)
  path <- local_cache(list(x = text), compression = "lz4")
  expect_identical(read_cache(path, skip = 100, n_max = 10)$x, text[101:110])
})

test_that("a column that is materialised in the middle of a save is still saved right", {
  frame <- unclass(read_cache(local_cache(list(byte = stata_doubles(c(1, NA), "byte"), text = c("a", "b")))))
  frame$meddler <- .Call(C_quarvel_callback_character, c("c", "d"), function() {
    for (name in c("byte", "text")) materialize(frame[[name]])
    gc()
  })
  expect_identical(
    lapply(read_cache(local_cache(frame), profile = FALSE), c),
    list(byte = c(1L, 101L), text = c("a", "b"), meddler = c("c", "d"))
  )
})

test_that("values that R cannot hold fail the read", {
  read_patched <- function(x, old, new) {
    read_cache(local_patched_cache(local_cache(list(x = x)), old, new), verify = FALSE)
  }
  int32 <- function(...) writeBin(c(...), raw())
  expect_refusal(
    read_patched(123456789L, int32(123456789L), int32(NA_integer_)),
    "column `x` declares R integer semantics but contains a non-null Int32 minimum value"
  )
  expect_refusal(
    read_patched(.POSIXct(123), int32(123000000L, 0L), int32(1L, 1073741824L)),
    "column `x` contains Timestamp(\u00b5s) value 4611686018427387905 that cannot be represented exactly in R"
  )
  expect_refusal(read_patched(factor(c("one", "two")), "onetwo", "oneone"),
                 "column `x` has a duplicate factor level")
})

test_that("a text with a NUL byte fails the read at once, naming its row in the file", {
  cases <- list(
    list(c("a", "b?b", "c"), skip = 0, "row 2"),
    list(c("a", NA, "b?b"), skip = 0, "row 3"),
    list(c("a", "b?b", "c"), skip = 1, "row 2"),
    list(factor(c("lo", "h?i", NA)), skip = 0, "level 1")
  )
  for (case in cases) {
    path <- local_patched_cache(local_cache(list(x = case[[1]])), "?", as.raw(0))
    printed <- capture.output(type = "message", expect_refusal(
      read_cache(path, skip = case$skip, verify = FALSE),
      paste("column `x`", case[[3]], "holds a NUL byte, which an R string cannot hold")
    ))
    expect_identical(printed, character())
  }
  path <- local_patched_cache(local_cache(list(x = c("a", "b?b", "c"))), "?", as.raw(0))
  expect_identical(read_cache(path, n_max = 1, verify = FALSE)$x, "a")

  # Names and documents are in the footer, whose damage a read that verifies refuses first. Where a
  # text is in more than one document, each of them holds the NUL.
  nul_in <- function(data, env = parent.frame()) {
    local_patched_cache(local_cache(data, env = env), "______", "\\u0000", every = TRUE, env = env)
  }
  described <- local_patched_cache(local_cache(list(x = 1, a_b = 1)), "a_b", as.raw(c(0x61, 0, 0x62)))
  elsewhere <- list(
    "the name of column 2" = described,
    "the label of column `x`" = nul_in(list(x = structure(1, label = "a______b"))),
    "the format of column `x`" = nul_in(list(x = structure(1, format.stata = "%a______b"))),
    "the time zone of column `t`" = nul_in(list(t = .POSIXct(0, tz = "a______b"))),
    "the name of value-label table 1" =
      nul_in(list(x = structure(1, labels = c(one = 1), value.label.name = "a______b"))),
    "value-label table `x` text 2" = nul_in(list(x = structure(1, labels = c(one = 1, a______b = 2)))),
    "the dataset label" = nul_in(structure(list(x = 1), label = "a______b"))
  )
  for (text in names(elsewhere)) {
    printed <- capture.output(type = "message", expect_refusal(
      read_cache(elsewhere[[text]], verify = FALSE), paste(text, "holds a NUL byte, which an R string cannot hold")
    ))
    expect_identical(printed, character())
    expect_refusal(read_cache(elsewhere[[text]]), "the footer is damaged: its names, types or documents are not those that the file was saved with, so it cannot be verified")
  }
  expect_refusal(describe_cache(described),
                 "the name of column 2 holds a NUL byte, which an R string cannot hold")
})

test_that("a handle serves any number of requests until it is closed", {
  read <- function(file, columns = NULL, skip = 0, n_max = Inf, verify = TRUE, threads = 0L) {
    .Call(C_quarvel_read_arrow, file, columns, skip, n_max, verify, TRUE, TRUE, threads, FALSE, FALSE)
  }
  path <- local_cache(list(x = 1:4))
  gc()
  descriptors <- open_descriptors()
  file <- .Call(C_quarvel_open_arrow, path)
  unlink(path)

  expect_identical(read(file, skip = 1.9, n_max = 2.9)$x, 2:3)
  for (no_bound in c(-5, NaN)) expect_identical(read(file, NULL, no_bound, no_bound)$x, 1:4)
  expect_identical(read(file, n_max = Inf)$x, 1:4)
  expect_identical(read(file, skip = 1e300)$x, integer())
  # As a .dta read refuses it, rather than skip nothing.
  expect_refusal(read(file, skip = Inf), "invalid skip value")
  expect_refusal(.Call(C_quarvel_arrow_metadata, file, TRUE, TRUE, Inf, Inf), "invalid skip value")
  expect_refusal(read(file, columns = -1L), "invalid projected column")
  expect_refusal(read(file, skip = 0L, verify = NA), "internal row bounds must be numeric scalars")
  expect_refusal(read(file, verify = NA, threads = NA), "internal Arrow read flags must be logical")
  expect_refusal(.Call(C_quarvel_arrow_metadata, file, TRUE, TRUE, 0, 1L),
                 "internal Arrow metadata row bounds must be numeric scalars")
  expect_interrupt({
    raise_sigint()
    .Call(C_quarvel_read_arrow, file, NULL, 0, Inf, TRUE, TRUE, TRUE, 0L, FALSE, FALSE)
  })

  closing <- .Call(C_quarvel_callback_integer, 0L, function() .Call(C_quarvel_close_arrow, file))
  expect_refusal(read(file, closing), "internal Arrow file snapshot is closed")
  expect_identical(open_descriptors(), descriptors)
  expect_refusal(.Call(C_quarvel_close_arrow, file), "internal Arrow file snapshot is closed")
  expect_refusal(read(new("externalptr")), "internal Arrow file snapshot is invalid")
  expect_error(read_cache(path), paste0("^Arrow file I/O error on `", path, "`: "))
  expect_error(read_cache(households_path()), "^the input is not an Arrow IPC file")
})

test_that("no hostile file does worse than raise an error", {
  for (file in dir(corpus_path("arrow", "hostile"), full.names = TRUE)) {
    outcome <- tryCatch(class(read_cache(file))[1], error = conditionMessage)
    expect_no_match(outcome, "panic", label = file)
  }
})

test_that("a read first collects the compact columns that R has dropped", {
  path <- local_cache(list(x = stata_doubles(numeric(2^21), "long")))
  live_mib <- function() numeric_info()[["native_bytes"]] / 2^20
  kept <- replicate(9, read_cache(path), simplify = FALSE)
  before <- live_mib()
  expect_gte(before, 72)
  rm(kept)
  read_cache(path, n_max = 0)
  expect_lte(live_mib(), before - 72)
})

test_that("a refusal of a read names the column, and the row of the file from 1", {
  # A key in the last row of the second batch, where its row within the batch is 25.
  rows <- 65536 + 25
  keys <- factor(rep("a", rows), levels = c("a", "b"))
  keys[rows] <- "b"
  path <- local_cache(list(k = keys))
  bad_key <- local_patched_cache(path, as.raw(c(rep(0, 24), 1)), as.raw(c(rep(0, 24), 7)))
  key_refusal <- sprintf("invalid Arrow IPC file: invalid array data: column `k` row %d holds key 7, which is outside a dictionary of 2 entries", rows)
  for (verify in c(TRUE, FALSE)) expect_refusal(read_cache(bad_key, verify = verify), key_refusal)

  # Files of other writers, with a type that no read takes.
  integration <- function(name) corpus_path("arrow", "integration", paste0("generated_", name, ".arrow_file"))
  types <- c(
    datetime = "column `f1` has an unsupported Arrow type Date64",
    decimal = "column `f0` has an unsupported Arrow type Decimal",
    dictionary = "column `dict2` has an unsupported dictionary value type Int",
    dictionary_unsigned = "column `f0` has an unsupported dictionary index type UInt8"
  )
  for (name in names(types)) {
    expect_refusal(read_cache(integration(name)), paste("invalid Arrow IPC file:", types[[name]]))
    expect_refusal(describe_cache(integration(name)), paste("invalid Arrow IPC file:", types[[name]]))
  }
})

test_that("a refusal of a save names the column, and an I/O error its path", {
  withr::local_dir(withr::local_tempdir())
  cases <- list(
    "column `x` has unsupported difftime units `fortnights`" =
      function() save_cache(list(a = 1, x = .difftime(1, "fortnights")), "saved.arrow"),
    "the metadata of column `x` alone exceeds the 64 MiB reader safety limit of an Arrow footer" =
      function() save_cache(list(a = 1, x = structure(1, label = strrep("a", 70e6))), "saved.arrow"),
    "Arrow file I/O error on `missing/saved.arrow`: No such file or directory (os error 2)" =
      function() save_cache(list(x = 1), "missing/saved.arrow"),
    "Arrow file I/O error on `absent.arrow`: No such file or directory (os error 2)" =
      function() read_cache("absent.arrow"),
    "Arrow file I/O error on `absent.arrow`: No such file or directory (os error 2)" =
      function() describe_cache("absent.arrow")
  )
  for (i in seq_along(cases)) expect_refusal(cases[[i]](), names(cases)[i])
  expect_identical(dir(all.files = TRUE, no.. = TRUE), character())
})

test_that("a text marked as bytes is refused by its place wherever it goes, though its bytes be UTF-8", {
  withr::local_dir(withr::local_tempdir())
  bytes <- `Encoding<-`("caf\u00e9", "bytes")
  marked <- function(place) paste(place, "is marked as bytes, which have no encoding")
  path <- `Encoding<-`("caf\u00e9.arrow", "bytes")
  paths <- list(
    "the output path" = function() save_cache(list(x = 1), path),
    "the input path" = function() read_cache(path),
    "the input path" = function() describe_cache(path),
    "output destination path" = function() write_dta(list(x = 1), path),
    "file path" = function() read_dta(path)
  )
  for (i in seq_along(paths)) expect_refusal(paths[[i]](), marked(names(paths)[i]))

  # A cell as a label: one rule for every text of a frame.
  frames <- list(
    str = list(x = c("tea", bytes)),
    strL = list(x = structure(c("tea", bytes), stata.string.storage = "strL")),
    label = list(x = structure(1, label = bytes))
  )
  cache_places <- c(str = "column `x` row 2", strL = "column `x` row 2", label = "the variable label of column `x`")
  for (kind in names(frames)) {
    expect_refusal(save_cache(frames[[kind]], "frame.arrow"), marked(cache_places[[kind]]))
    expect_match(tryCatch(write_dta(frames[[kind]], "frame.dta"), error = conditionMessage),
                 "(variable \"x\"|column `x`).*is marked as bytes, which have no encoding$", label = kind)
  }
  expect_identical(dir(all.files = TRUE, no.. = TRUE), character())

  # Texts for a replacement or a generation count from 1 among the values.
  data <- as_reference(list2DF(list(s = c("a", "b"))))
  expect_refusal(replace_values(data, "s", bytes, 2L), marked("replacement value 1"))
  expect_refusal(replace_values(data, "s", c("tea", bytes)), marked("replacement value 2"))
  expect_identical(data$s, c("a", "b"))
  generate <- function(values, rows = NULL) {
    .Call(C_quarvel_generate_character, values, rows, 3, NULL, list())
  }
  expect_refusal(generate(bytes), marked("generated value 1"))
  expect_refusal(generate(c("tea", "tea", bytes)), marked("generated value 3"))
  expect_refusal(generate(c("tea", bytes), 2:3), marked("generated value 2"))
})
