write_spec <- function(spec, path = withr::local_tempfile()) .Call(C_quarvel_write, spec, path)

# The bytes of the file and the replacement counts.
written <- function(spec) {
  path <- withr::local_tempfile()
  replaced <- write_spec(spec, path)
  list(bytes = readBin(path, raw(), file.size(path)), replaced = replaced)
}

round_trip <- function(data) {
  path <- withr::local_tempfile()
  write_dta(data, path)
  read_dta(path)
}

# haven drops the blanks that end a string.
trimmed <- function(x) if (is.character(x)) trimws(values_of(x), "right") else values_of(x)

# The specification of a data frame, with one element replaced: spoil(spec, "columns", 1, "name", to = NA).
spoil <- function(spec, ..., to) {
  at <- list(...)
  spec[at[[1]]] <- list(if (length(at) == 1) to else do.call(spoil, c(list(spec[[at[[1]]]]), at[-1], list(to = to))))
  spec
}

small_spec <- function() {
  write_specification(list(x = structure(c(1, 2), labels = c(one = 1)), s = c("a", "b")))
}

test_that("every corpus file survives a write, and haven reads the same values from it", {
  skip_if_not_installed("haven")
  path <- withr::local_tempfile()
  for (file in dir(corpus_path("dta"), "\\.dta$", full.names = TRUE)) {
    data <- read_dta(file)
    expect_equal(sum(write_dta(data, path)), 0, label = basename(file))
    again <- read_dta(path)
    expect_true(identical(again, data, single.NA = FALSE), label = basename(file))
    expect_equal(lapply(haven::read_dta(path), trimmed), lapply(again, trimmed), label = basename(file))
  }
})

test_that("ordinary R columns come back with their values, labels and notes", {
  data <- list2DF(list(
    flag = c(TRUE, NA), count = c(NA, 7L), score = c(tagged("z"), 0.1),
    level = factor(c("hi", "lo")), day = as.Date(c("1959-12-31", NA)),
    time = as.POSIXct("2020-02-29 12:00:00.001", tz = "UTC") + c(0, NA),
    word = c(iconv("été", "UTF-8", "latin1"), NA), essay = c(strrep("x", 2046), "")
  ))
  attr(data, "notes") <- c("first", "seventh")
  attr(data, "stata.note.numbers") <- c(1L, 7L)
  attr(data$score, "stata.characteristics") <- c(source = "à la main")
  attr(data$score, "labels") <- c(low = -1, refused = tagged("z"))
  again <- round_trip(data)

  storage <- function(x) attribute_or(x, "stata.storage", attr(x, "stata.string.storage"))
  expect_identical(
    unname(vapply(again, storage, "")),
    c("byte", "long", "double", "long", "double", "double", "str5", "strL")
  )
  expected <- c(lapply(data[1:6], as.double), list(word = c("été", ""), essay = data$essay))
  for (name in names(data)) expect_values(again[[name]], expected[[name]], label = name)
  kept <- c("notes", "stata.note.numbers")
  expect_identical(attributes(again)[kept], attributes(data)[kept])
  kept <- c("stata.characteristics", "labels")
  expect_true(identical(attributes(again$score)[kept], attributes(data$score), single.NA = FALSE))
  expect_identical(attr(again$level, "labels"), c(hi = 1, lo = 2))
})

test_that("the sign of zero survives in the storages that have one", {
  zeros <- c(-0, 0)
  again <- round_trip(list2DF(list(
    d = zeros, f = structure(zeros, stata.storage = "float"),
    l = structure(zeros, stata.storage = "long"), b = structure(zeros, stata.storage = "byte")
  )))
  signs <- function(x) sign(1 / values_of(x))
  expect_identical(lapply(again, signs), list(d = c(-1, 1), f = c(-1, 1), l = c(1, 1), b = c(1, 1)))
})

# Runs in an R process of the locale's own: what each text becomes on each road into a file, as
# the hex of the text read back, or the refusal.
texts_on_roads <- function() {
  for (name in c("write_dta.R", "cache.R", "read_dta.R")) {
    source(system.file("examples", name, package = "quarvel"))
  }
  setwd(tempdir())
  # Made here, since a literal that a UTF-8 session parsed would arrive marked.
  native <- function(...) rawToChar(as.raw(c(...)))
  texts <- list(
    marked = `Encoding<-`(native(0x61, 0xff), "UTF-8"), native = native(0x61, 0xff),
    native_utf8 = native(0x61, 0xc3, 0xa9), latin1 = `Encoding<-`(native(0x61, 0xe9), "latin1"),
    latin1_pair = `Encoding<-`(native(0x61, 0xc3, 0xaa), "latin1")
  )
  frames <- list(
    label = function(s) structure(data.frame(x = 1), label = s),
    name = function(s) stats::setNames(data.frame(x = 1), s),
    level = function(s) data.frame(x = factor(s)),
    value_label = function(s) data.frame(x = structure(1, labels = stats::setNames(1, s))),
    str = function(s) data.frame(x = c("b", s)),
    strL = function(s) data.frame(x = structure(c("b", s), stata.string.storage = "strL"))
  )
  found <- function(r) {
    all <- c(names(r), attr(r, "label"), levels(r[[1]]), names(attr(r[[1]], "labels")))
    if (is.character(r[[1]])) all <- c(all, as.character(r[[1]]))
    paste(charToRaw(all[startsWith(all, "a")]), collapse = "")
  }
  # The writer itself, given the strings as they are rather than as write_dta() prepares them.
  write_as_given <- function(data, path) {
    spec <- write_specification(data)
    for (i in which(vapply(data, is.character, NA))) spec$columns[[i]]$values <- data[[i]]
    .Call(quarvel:::C_quarvel_write, spec, path)
  }
  sinks <- list(
    dta = function(data) { write_dta(data, "texts.dta"); read_dta("texts.dta") },
    given = function(data) { unlink("given.dta"); write_as_given(data, "given.dta"); read_dta("given.dta") },
    cache = function(data) { save_cache(data, "texts.arrow"); read_cache("texts.arrow") }
  )
  outcome <- function(code) tryCatch(code, error = conditionMessage)
  roads <- unlist(lapply(texts, function(s) lapply(frames, function(frame) {
    vapply(sinks, function(sink) outcome(found(sink(frame(s)))), "")
  })))
  # A native path is the system's bytes, so that the file is the one that file.exists() sees.
  path <- native(0x62, 0xe9, 0x2e, 0x61)
  write_dta(data.frame(x = 1), "plain.dta")
  file.rename("plain.dta", dta_path <- native(0x62, 0xe9, 0x2e, 0x64))
  paths <- c(
    cache = outcome({ save_cache(data.frame(x = 1), path); file.exists(path) && nrow(read_cache(path)) == 1 }),
    dta = outcome(nrow(read_dta(dta_path)) == 1),
    marked = outcome(save_cache(data.frame(x = 1), `Encoding<-`(path, "UTF-8")))
  )
  encoding <- outcome(read_dta("texts.dta", encoding = native(0x61, 0xc3, 0xa9)))
  c(roads, path = paths, encoding = encoding)
}

test_that("a text that is not valid in its own encoding is refused on every road, in every locale", {
  cell <- 'column source failed for variable "x" at row 2: R character value'
  names_of <- list(
    label = c(dta = "dataset label", cache = "the dataset label"),
    name = c(dta = "the name of column 1", cache = "the name of column 1"),
    level = c(dta = "value-label table `x` text 1", cache = "column `x` level 1"),
    value_label = c(dta = "value-label table `x` text 1", cache = "value-label table `x` text 1"),
    str = c(dta = cell, cache = "column `x` row 2"),
    strL = c(dta = cell, cache = "column `x` row 2")
  )
  refused <- function(finding) {
    lapply(names_of, function(what) paste(what[c("dta", "dta", "cache")], finding))
  }
  valid <- function(hex) lapply(names_of, function(what) rep(hex, 3))
  not_utf8 <- refused("is not valid UTF-8")
  paths <- c(path.cache = "TRUE", path.dta = "TRUE", path.marked = "the output path is not valid UTF-8")
  for (locale in c("C.UTF-8", "C")) {
    native <- if (locale == "C") refused("is not valid in the native encoding (ASCII)") else not_utf8
    expected <- list(
      marked = not_utf8, native = native, native_utf8 = if (locale == "C") native else valid("61c3a9"),
      latin1 = valid("61c3a9"), latin1_pair = valid("61c383c2aa")
    )
    expected <- lapply(expected, lapply, stats::setNames, c("dta", "given", "cache"))
    encoding <- if (locale == "C") "encoding name is not valid in the native encoding (ASCII)" else
      'unsupported text encoding "a\u00e9"; supported encodings are UTF-8, Windows-1252, and ISO-8859-1'
    outcomes <- callr::r(texts_on_roads, env = c(callr::rcmd_safe_env(), LC_ALL = locale))
    expect_identical(outcomes, c(unlist(expected), paths, encoding = encoding), label = locale)
  }
})

# Runs in an R process of the C locale: the refusal of a text that is not valid in the native
# encoding, and of one marked as bytes, in each place of a frame, on each writer.
refusals_by_place <- function(places) {
  for (name in c("write_dta.R", "cache.R")) source(system.file("examples", name, package = "quarvel"))
  setwd(tempdir())
  native <- rawToChar(as.raw(c(0x61, 0xff)))
  texts <- list(native = native, bytes = `Encoding<-`(native, "bytes"))
  sinks <- list(dta = function(data) write_dta(data, "places.dta"),
                cache = function(data) save_cache(data, "places.arrow"))
  outcome <- function(code) tryCatch({ code; "(written)" }, error = conditionMessage)
  unlist(lapply(texts, function(s) lapply(places, function(frame) {
    vapply(sinks, function(sink) outcome(sink(frame(s))), "")
  })))
}

test_that("a text that a writer refuses is named by its column, table, note or characteristic", {
  # Each place: the frame that holds the text there, and what each writer calls it.
  places <- list(
    label = list(function(s) list2DF(list(x = structure(1, label = s))),
                 "the variable label of column `x`"),
    format = list(function(s) list2DF(list(x = structure(1, format.stata = s))),
                  "the display format of column `x`"),
    table = list(function(s) list2DF(list(x = structure(1, labels = c(a = 1), value.label.name = s))),
                 "the name of value-label table 1"),
    name = list(function(s) stats::setNames(list2DF(list(x = 1)), s), "the name of column 1"),
    characteristic = list(
      function(s) list2DF(list(x = structure(1, stata.characteristics = c(note0 = s)))),
      c(dta = "characteristic `note0` of variable `x`", cache = "characteristic `note0` of column `x`")
    ),
    characteristic_name = list(
      function(s) list2DF(list(x = structure(1, stata.characteristics = stats::setNames("v", s)))),
      c(dta = "the name of characteristic 1 of variable `x`",
        cache = "the name of characteristic 1 of column `x`")
    ),
    dataset_characteristic = list(
      function(s) structure(list2DF(list(x = 1)), stata.characteristics = c(note0 = s)),
      "characteristic `note0` of the dataset"
    ),
    level = list(function(s) list2DF(list(x = factor(s))),
                 c(dta = "value-label table `x` text 1", cache = "column `x` level 1")),
    time_zone = list(function(s) list2DF(list(x = structure(1, class = c("POSIXct", "POSIXt"), tzone = s))),
                     c(dta = NA, cache = "the time zone of column `x`")),
    units = list(function(s) list2DF(list(x = structure(1, class = "difftime", units = s))),
                 c(dta = NA, cache = "the difftime unit of column `x`"))
  )
  findings <- c(native = "is not valid in the native encoding (ASCII)",
                bytes = "is marked as bytes, which have no encoding")
  expected <- unlist(lapply(findings, function(finding) lapply(places, function(place) {
    named <- stats::setNames(rep_len(place[[2]], 2), c("dta", "cache"))
    ifelse(is.na(named), "(written)", paste(named, finding))
  })))
  # The child gets the frames alone, without the test's environment.
  frames <- lapply(places, function(place) `environment<-`(place[[1]], globalenv()))
  outcomes <- callr::r(refusals_by_place, list(frames), env = c(callr::rcmd_safe_env(), LC_ALL = "C"))
  expect_identical(outcomes, expected)
})

test_that("a file is written with Stata's own timestamp at any time of the year", {
  path <- withr::local_tempfile()
  for (time in c("2026-01-09 08:05", "2024-02-29 23:59")) {
    stamp <- stata_timestamp(as.POSIXct(time, tz = "UTC"))
    expect_identical(sum(write_dta(list2DF(list(x = 1)), path, stamp)), 0, label = stamp)
  }
})

test_that("every representation of a column gives the same file and counts, and stays as it is", {
  numbers <- c(1, NA, tagged("b"), 30000, -5)
  stored <- round_trip(list(
    x = structure(numbers, stata.storage = "int"), i = 99:103, s = c("a", "", "bc", "a", "d"),
    l = structure(c("long", "", "other", "long", "long"), stata.string.storage = "strL")
  ))
  spec <- spoil(write_specification(stored), "columns", 2, "storage", to = storage_code("byte"))
  direct <- written(spec)
  expect_identical(direct$replaced, c(0, 3, 0, 0))

  nothing <- function() NULL
  strings <- function(x) list(x, owned_column(x), .Call(C_quarvel_callback_character, x, nothing))
  representations <- list(
    list(
      numbers, owned_column(numbers),
      frozen_column(stored$x), proxied_column(stored$x),
      .Call(C_quarvel_callback_double, numbers, nothing, TRUE)
    ),
    list(99:103, 99:103 + 0L, .Call(C_quarvel_callback_integer, 99:103 + 0L, nothing)),
    strings(c("a", NA, "bc", "a", "d")),
    strings(c("long", NA, "other", "long", "long"))
  )
  for (column in seq_along(representations)) {
    for (values in representations[[column]]) {
      expect_identical(written(spoil(spec, "columns", column, "values", to = values)), direct)
    }
  }
  expect_true(is_compact(stored$x))
  expect_true(is_dictionary(stored$s))
  expect_equal(.Call(C_quarvel_dictstring_cached_count, stored$l), 0)
})

test_that("a column that runs R code cannot take the other columns' data away", {
  rows <- 400000L  # several regions
  fresh <- .Call(platform()$fresh_strings, rows)
  stored <- round_trip(list(x = structure(rep(1L, rows), stata.storage = "byte"), d = rep("d", rows)))
  spec <- write_specification(list(
    before = integer(rows), x = stored$x, d = stored$d, s = fresh, l = fresh, after = integer(rows)
  ))
  spec$columns[[5]]$storage <- storage_code("strL")
  expected <- written(spec)

  reuse_memory <- function() {
    lapply(stored, materialize)
    gc()
    sprintf("junk %d", 1:1e5)
  }
  for (column in 4:5) spec$columns[[column]]$values <- fresh
  for (column in c(1, 6)) {
    spec$columns[[column]]$values <- .Call(C_quarvel_callback_integer, integer(rows), reuse_memory)
  }
  expect_true(identical(written(spec), expected))
})

test_that("the vector inside R's own wrapper outlives the wrapper's letting go of it", {
  rows <- 5e6  # so large that freed memory goes back to the system
  numbers <- rep(1, rows)
  spec <- write_specification(list(x = structure(numbers, stata.storage = "byte"), last = logical(rows)))
  expected <- written(spec)

  wrapper <- .Internal(wrap_meta(numbers, NA_integer_, 0L))
  let_go <- function() {
    materialize(wrapper)
    identical(wrapper, numbers)  # takes writable memory
    numbers <<- NULL
    gc()
  }
  spec$columns[[1]]$values <- wrapper
  spec$columns[[2]]$values <- .Call(C_quarvel_callback_integer, integer(rows), let_go)
  expect_true(identical(written(spec), expected))
})

test_that("no routine counts a reference to the vector inside R's own wrapper", {
  # R 4.6 refuses any later use of a wrapper whose vector is referenced from elsewhere.
  shared <- function(x) .Call(platform()$wrapped_is_shared, x)
  uses <- list(
    write = function(x) write_dta(list2DF(list(x = x)), withr::local_tempfile()),
    save = function(x) save_cache(list2DF(list(x = x)), withr::local_tempfile()),
    sign = function(x) data_signature(list2DF(list(x = x))),
    gather = function(x) .Call(C_quarvel_gather_numeric_columns, list(x), NULL, 2:1, NULL),
    compare = function(x) .Call(C_quarvel_dta_compare, 0L, x, x, NULL, 0L)
  )
  for (use in names(uses)) {
    x <- structure(seq_len(100) / 3, labels = c(one = 1))
    stopifnot(!shared(x))
    uses[[use]](x)
    expect_false(shared(x), label = use)
    x[1] <- 0
    expect_identical(x[1:2], c(0, 2 / 3), label = use)
  }
})

test_that("a column's own error or interrupt ends the write and closes the file", {
  with_callback <- function(callback) {
    values <- .Call(C_quarvel_callback_double, c(1, 2), callback, TRUE)
    spoil(small_spec(), "columns", 1, "values", to = values)
  }
  descriptors <- open_descriptors()
  expect_refusal(write_spec(with_callback(function() stop("no luck"))), "no luck")
  interrupt <- function() {
    raise_sigint()
    Sys.sleep(5)
  }
  expect_interrupt(write_spec(with_callback(interrupt)))
  keys <- .Call(C_quarvel_callback_double, 1, interrupt, TRUE)
  expect_interrupt(write_spec(spoil(small_spec(), "tables", 1, "keys", to = keys)))
  expect_identical(open_descriptors(), descriptors)
})

test_that("a write that fails takes away the file that it made, and nothing else", {
  path <- withr::local_tempfile()
  failing <- function(callback) {
    spoil(small_spec(), "columns", 1, "values", to = .Call(C_quarvel_callback_double, c(1, 2), callback, TRUE))
  }
  interrupt <- function() {
    raise_sigint()
    Sys.sleep(5)
  }
  # The separators of lines and paragraphs would break the message's line.
  expect_refusal(
    write_spec(spoil(small_spec(), "columns", 1, "name", to = "a\u2028b\u2029"), path),
    'invalid variable "a\\u{2028}b\\u{2029}": name must be a valid Stata name of at most 32 Unicode characters'
  )
  expect_false(file.exists(path))
  expect_error(write_spec(failing(function() stop("no luck")), path), "no luck")
  expect_false(file.exists(path))
  expect_interrupt(write_spec(failing(interrupt), path))
  expect_false(file.exists(path))

  # A file that took the name while the write ran is not the write's to remove.
  expect_error(write_spec(failing(function() {
    file.rename(path, paste0(path, ".old"))
    writeLines("another", path)
    stop("no luck")
  }), path), "no luck")
  expect_identical(readLines(path), "another")
  unlink(path)
  write_spec(small_spec(), path)
  expect_identical(trimmed(read_dta(path)$s), c("a", "b"))
})

test_that("an existing file is never touched", {
  path <- withr::local_tempfile(lines = "precious")
  expect_refusal(
    write_spec(small_spec(), path), "could not create temporary DTA output: File exists (os error 17)"
  )
  expect_identical(readLines(path), "precious")
})

test_that("a write into a folder that may be written but not read keeps its file", {
  box <- local_drop_box()
  paths <- file.path(box, c("written.dta", "renamed.dta"))
  outcome <- print_bound_by_permissions(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'data <- list(x = c(1.5, 2.5))',
    'attempts <- list(',
    sprintf('  function() .Call(quarvel:::C_quarvel_write, write_specification(data), "%s"),', paths[1]),
    sprintf('  function() write_dta(data, "%s")', paths[2]),
    ')',
    'for (attempt in attempts) cat(tryCatch({attempt(); "written"}, error = conditionMessage), "")'
  ))
  expect_identical(outcome, "written written ")
  Sys.chmod(box, "0755")
  expect_identical(dir(box, all.files = TRUE, no.. = TRUE), sort(basename(paths)))
  for (path in paths) expect_identical(values_of(read_dta(path)$x), c(1.5, 2.5))
})

test_that("a write refuses at once what a save refuses, and leaves it as it was", {
  folder <- withr::local_tempdir()
  name <- function(entry, extension) file.path(folder, paste0(entry, ".", extension))
  extensions <- c("dta", "arrow")
  skip_if_not(system2("mkfifo", shQuote(name("pipe", extensions))) == 0, "mkfifo cannot make a pipe")
  # Root makes a device of its own: a write that renamed its file over a link to /dev/null, as root
  # may, would replace the system's.
  is_root <- Sys.info()[["effective_user"]] == "root"
  for (extension in extensions) {
    device <- name("device", extension)
    if (is_root) system2("mknod", c(shQuote(device), "c", "1", "3")) else file.symlink("/dev/null", device)
    dir.create(name("folder", extension))
    file.symlink(basename(name("folder", extension)), name("folder-link", extension))
    for (entry in c("read-only", "others")) write_dta(list(x = c(1, 2)), name(entry, extension))
  }
  Sys.chmod(name(rep(c("read-only", "others"), 2), rep(extensions, each = 2)), c("0444", "0640"), use_umask = FALSE)
  not_regular <- c("pipe", "device", "folder", "folder-link")
  # Another's file, as a drop box holds.
  unwritable <- c("read-only", if (all(vapply(name("others", extensions), give_away, NA))) "others")
  entries <- c(not_regular, unwritable)
  listing <- function() {
    paths <- dir(folder, all.files = TRUE, no.. = TRUE, full.names = TRUE)
    data.frame(name = basename(paths), mode = format(file.mode(paths)), size = file.size(paths),
               link = Sys.readlink(paths), owner = file.info(paths)$uid)
  }
  before <- listing()
  outcome <- print_bound_by_permissions(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'source(system.file("examples", "cache.R", package = "quarvel"))',
    'writers <- list(dta = write_dta, arrow = save_cache)',
    sprintf('for (entry in c(%s)) for (extension in names(writers)) {', toString(shQuote(entries, "cmd"))),
    sprintf('  path <- file.path("%s", paste0(entry, ".", extension))', folder),
    '  cat(tryCatch({writers[[extension]](list(x = 4:6), path); "written"}, error = conditionMessage), "\\n")',
    '}'
  ))
  denied <- "Permission denied (os error 13)"
  refusals <- rbind(
    dta = rep(paste("could not open output destination for writing:", denied), length(entries)),
    arrow = sprintf("Arrow file I/O error on `%s`: %s", name(entries, "arrow"), denied)
  )
  refusals[, entries %in% not_regular] <- "`path` is not a regular file"
  expect_identical(outcome, paste(c(refusals), ""))
  expect_identical(listing(), before)
  for (entry in unwritable) expect_identical(values_of(read_dta(name(entry, "dta"))$x), c(1, 2), label = entry)

  # Root keeps its powers, as a save does.
  skip_if(!is_root, "only root may write a file that its mode forbids")
  write_dta(list(x = 4:6), name("read-only", "dta"))
  save_cache(list(x = 4:6), name("read-only", "arrow"))
  expect_identical(values_of(read_dta(name("read-only", "dta"))$x), c(4, 5, 6))
  expect_identical(read_cache(name("read-only", "arrow"))$x, 4:6)
  expect_identical(format(file.mode(name("read-only", extensions))), c("444", "444"))
})

test_that("a write syncs its folder only once its file is in place, as a save does", {
  folder <- withr::local_tempdir()
  paths <- file.path(folder, c("data.dta", "data.arrow"))
  write_dta(list(x = 1:3), paths[1])
  save_cache(list(x = 1:3), paths[2])
  # The library fails the first sync of a folder after a rename: here, one that comes before each
  # write, which must not sync the folder before its own rename.
  rename <- sprintf('invisible(file.create("%1$s/moved") && file.rename("%1$s/moved", "%1$s/renamed") && unlink("%1$s/renamed") == 0)', folder)
  outcome <- print_with_failing_folder_sync(c(
    'source(system.file("examples", "write_dta.R", package = "quarvel"))',
    'source(system.file("examples", "cache.R", package = "quarvel"))',
    rename,
    sprintf('cat(tryCatch({write_dta(list(x = 4:6), "%s"); "(nothing)"}, warning = conditionMessage), "\\n")', paths[1]),
    rename,
    sprintf('cat(tryCatch({save_cache(list(x = 4:6), "%s"); "(nothing)"}, warning = conditionMessage), "\\n")', paths[2])
  ))
  unsynced <- sprintf("the file `%s` is in place, but its folder could not be synced, so it may not be durable: Input/output error (os error 5)", paths)
  expect_identical(outcome, paste(unsynced, ""))
  expect_identical(dir(folder, all.files = TRUE, no.. = TRUE), sort(basename(paths)))
  expect_identical(values_of(read_dta(paths[1])$x), c(4, 5, 6))
  expect_identical(read_cache(paths[2])$x, 4:6)
})

test_that("a write keeps the permissions of the file that it replaces, and gives a new one a create's", {
  withr::local_dir(withr::local_tempdir())
  # A write into the file itself would keep its mode and clear the set-user bit.
  modes <- c("0600", "0640", "0755", "4755")
  paths <- paste0(seq_along(modes), ".dta")
  for (i in seq_along(modes)) {
    write_dta(list(x = 1), paths[i])
    Sys.chmod(paths[i], modes[i], use_umask = FALSE)
    write_dta(list(x = 2), paths[i])
    expect_identical(values_of(read_dta(paths[i])$x), 2, label = modes[i])
  }
  expect_identical(format(file.mode(paths)), c("600", "640", "755", "755"))
  write_dta(list(x = 1), "new.dta")
  file.create("created")
  expect_identical(file.mode("new.dta"), file.mode("created"))
})

test_that("a write warns with the count of each column's numbers that were written as `.`", {
  path <- withr::local_tempfile(fileext = ".dta")
  lossy <- list(x = structure(c(1, 300, -200, 5), stata.storage = "byte"), y = c(1.5, 2, 3, 4),
                z = structure(c(1e6, 1, 2, 3), stata.storage = "int"))
  cases <- list(
    list(data = lossy, counts = c(x = 2, y = 0, z = 1),
         warnings = "numbers that their storage could not hold were written as `.`: `x` (2), `z` (1)"),
    list(data = lossy[2], counts = c(y = 0), warnings = character())
  )
  for (case in cases) {
    warnings <- character()
    counts <- withCallingHandlers(write_dta(case$data, path), warning = function(condition) {
      warnings <<- c(warnings, conditionMessage(condition))
      invokeRestart("muffleWarning")
    })
    expect_identical(counts, case$counts)
    expect_identical(warnings, case$warnings)
  }
  expect_identical(values_of(read_dta(path)$y), c(1.5, 2, 3, 4))
})

test_that("a write through a link replaces the file where it leads, or creates it, and keeps the link", {
  withr::local_dir(withr::local_tempdir())
  dir.create("sub")
  write_dta(list(x = 1), "sub/live.dta")
  file.symlink("sub/live.dta", "live.dta")
  file.symlink("sub/none.dta", "dangling.dta")
  file.symlink("dangling.dta", "chain.dta")
  for (link in c("live.dta", "chain.dta")) write_dta(list(x = c(1.5, 2.5)), link)
  expect_identical(Sys.readlink(c("live.dta", "dangling.dta", "chain.dta")),
                   c("sub/live.dta", "sub/none.dta", "dangling.dta"))
  expect_identical(dir("sub", all.files = TRUE, no.. = TRUE), c("live.dta", "none.dta"))
  for (path in dir("sub", full.names = TRUE)) expect_identical(values_of(read_dta(path)$x), c(1.5, 2.5))
  file.symlink("loop.dta", "loop.dta")
  expect_refusal(write_dta(list(x = 1), "loop.dta"), "too many levels of symbolic links: loop.dta")
})

test_that("a file that may not grow is an error", {
  spec <- withr::local_tempfile()
  saveRDS(write_specification(list(x = runif(1e6))), spec, compress = FALSE)
  script <- withr::local_tempfile(lines = sprintf(
    'cat(tryCatch(.Call(quarvel:::C_quarvel_write, readRDS("%s"), tempfile()), error = conditionMessage))',
    spec
  ))
  command <- paste("trap '' XFSZ; ulimit -f 2000;", shQuote(file.path(R.home("bin"), "Rscript")), script)
  expect_identical(
    system(command, intern = TRUE), "I/O error while writing DTA output: File too large (os error 27)"
  )
})

test_that("a malformed specification is refused", {
  expect_spoilt <- function(message, ...) expect_refusal(write_spec(spoil(small_spec(), ...)), message)
  invalid_column <- "invalid internal write column metadata"
  not_utf8 <- `Encoding<-`("\xff", "UTF-8")

  expect_refusal(write_spec(list()), "internal write specification must be a five-element list")
  path_refusals <- list(
    "internal `path` must be one non-missing string" = character(),
    "internal `path` contains a missing string" = NA_character_,
    "output path is not valid UTF-8" = not_utf8
  )
  for (i in seq_along(path_refusals)) {
    expect_refusal(write_spec(small_spec(), path_refusals[[i]]), names(path_refusals)[i])
  }
  expect_spoilt("invalid internal write specification", "tables", to = NULL)
  expect_spoilt("internal `timestamp` contains a missing string", "timestamp", to = NA_character_)
  expect_spoilt(
    'invalid dataset metadata: timestamp must be empty or of the form "dd Mon yyyy hh:mm", such as "29 Dec 2026 10:00"',
    "timestamp", to = "2026-12-29"
  )
  expect_spoilt("dataset label is not valid UTF-8", "label", to = not_utf8)
  expect_spoilt("a Stata dataset must contain at least one variable", "columns", to = list())

  expect_spoilt("internal write column must be a nine-element list", "columns", 2, to = 1:9)
  expect_spoilt(invalid_column, "columns", 2, "storage", to = 2051L)
  expect_spoilt(invalid_column, "columns", 1, "scale", to = Inf)
  expect_spoilt("invalid internal value-label table index", "columns", 1, "table", to = 1L)
  expect_spoilt("internal write columns have different lengths", "columns", 2, "values", to = "a")
  expect_spoilt("internal string write column must be character", "columns", 2, "values", to = 1:2)
  expect_spoilt(
    "internal numeric grouping requires doubles, integers, or logicals",
    "columns", 1, "values", to = list(1, 2)
  )

  no_table <- spoil(small_spec(), "tables", 1, to = list())
  expect_refusal(write_spec(no_table), "internal value-label table must be a three-element list")
  expect_refusal(write_spec(spoil(no_table, "columns", 2, "storage", to = 5)), invalid_column)
  expect_spoilt("invalid internal value-label table metadata", "tables", 1, "keys", to = 1:2)
  expect_spoilt("value-label table `x` text 1 is not valid UTF-8", "tables", 1, "texts", to = not_utf8)
  not_integer <- "value-label table `x` key 1 (%s) is not a representable integer"
  expect_spoilt(sprintf(not_integer, "2.5"), "tables", 1, "keys", to = 2.5)
  expect_spoilt(sprintf(not_integer, "2147483648"), "tables", 1, "keys", to = 2^31)
  expect_spoilt(
    "value-label table `x` key 1 is NaN or an invalid tagged missing", "tables", 1, "keys", to = NaN
  )
})

test_that("a malformed metadata envelope is refused", {
  write_envelope <- function(...) write_spec(spoil(small_spec(), "metadata", to = c(...)))
  marker <- "\x1equarvel:dta-metadata:1"
  expect_identical(write_envelope(marker, "+1", "3", "text", "1", "note", "value"), c(0, 0))
  expect_refusal(write_envelope("marker", "0", "0"), "invalid internal Stata metadata marker")
  cases <- list(
    "truncated internal Stata metadata envelope" = NULL,
    "invalid internal note count" = c("-0", "0"),
    "internal Stata note count exceeds 9,999" = c("10000", "0"),
    "truncated internal Stata note metadata" = c("1", "1", "text"),
    "invalid internal characteristic count" = c("0", "0.0"),
    "internal Stata characteristic count is too large" = c("0", "9223372036854775807"),
    "internal Stata metadata counts do not match its fields" = c("0", "0", "extra"),
    "invalid internal note number" = c("1", "4294967296", "text", "0"),
    "note 1 of the dataset is 67786 bytes long, and a note holds at most 67784" =
      c("1", "1", strrep("é", 33893), "0"),
    "note 4 of the dataset is not valid UTF-8" = c("1", "4", `Encoding<-`("\xff", "UTF-8"), "0"),
    "characteristic `note12` of the dataset has a name of note and digits, which Stata keeps for notes" =
      c("0", "1", "note12", "value")
  )
  for (message in names(cases)) expect_refusal(write_envelope(marker, cases[[message]]), message)
})

test_that("a refusal names the note, characteristic, storage, label or row that breaks a rule", {
  long <- strrep("x", 67785)
  column <- function(...) list2DF(list(x = structure(c(1, 2), ...)))
  dataset <- function(...) structure(list2DF(list(x = c(1, 2))), ...)
  not_a_name <- paste("has a name that is not a Stata name: a letter or an underscore, then at most",
                      "31 letters, digits and underscores")
  # Each case: the frame, and what the .dta writer says of it.
  cases <- list(
    list(column(notes = "n", stata.note.numbers = 0L), "note 0 of variable `x` has a number outside 1 to 9999"),
    list(dataset(notes = c("a", "b"), stata.note.numbers = c(1L, 10000L)),
         "note 10000 of the dataset has a number outside 1 to 9999"),
    list(column(notes = c("a", long)), "note 2 of variable `x` is 67785 bytes long, and a note holds at most 67784"),
    list(column(stata.characteristics = c(`1a` = "v")), paste("characteristic `1a` of variable `x`", not_a_name)),
    list(dataset(stata.characteristics = c(ok = "v", note12 = "v")),
         "characteristic `note12` of the dataset has a name of note and digits, which Stata keeps for notes"),
    list(column(stata.characteristics = c(`_lang_c` = "v")),
         "characteristic `_lang_c` of variable `x` has a name that Stata keeps for label languages and frame aliases"),
    list(dataset(stata.characteristics = c(ok = long)),
         "characteristic `ok` of the dataset is 67785 bytes long, and a characteristic holds at most 67784"),
    list(column(notes = c("a", "b"), stata.note.numbers = c(2L, 2L)), 'invalid variable "x": has two notes numbered 2'),
    list(column(stata.storage = "quad"),
         'the stata.storage attribute of column `x` is "quad", which names none of byte, int, long, float and double'),
    list(column(stata.storage = 3),
         "the stata.storage attribute of column `x` is 3, which names none of byte, int, long, float and double"),
    list(list2DF(list(s = structure("a", stata.string.storage = "str0"))),
         'the stata.string.storage attribute of column `s` is "str0", which names none of str1 to str2045 and strL'),
    list(list2DF(list(x = 1, y = list(1))), "column `y` is of type list, which no Stata storage holds"),
    list(list2DF(list(z = complex(real = 1))), "column `z` is of type complex, which no Stata storage holds"),
    list(column(labels = stats::setNames(c(1, 2), c("a", NA))), "value-label table `x` text 2 is missing (NA)"),
    list(list2DF(list(x = factor(c("a", NA), exclude = NULL))), "value-label table `x` text 2 is missing (NA)"),
    list(column(labels = 1), "the labels of column `x` are not named: a label's name is its text"),
    list(list2DF(list(s = c("a", `Encoding<-`("\xff", "UTF-8")))),
         'column source failed for variable "s" at row 2: R character value is not valid UTF-8')
  )
  path <- withr::local_tempfile(fileext = ".dta")
  for (case in cases) expect_refusal(write_dta(case[[1]], path), case[[2]])

  # A row that the storage of the specification cannot hold, first or second.
  narrow <- function(...) spoil(write_specification(list2DF(list(s = c(...)))), "columns", 1, "storage",
                                to = storage_code("str1"))
  too_wide <- 'invalid value in variable "s" at row %d: string must contain at most 1 UTF-8 bytes and no NUL'
  expect_refusal(write_spec(narrow("ab", "c")), sprintf(too_wide, 1))
  expect_refusal(write_spec(narrow("a", "bc")), sprintf(too_wide, 2))

  # A cache file holds longer texts, counted in characters.
  arrow <- withr::local_tempfile(fileext = ".arrow")
  expect_refusal(save_cache(column(notes = long), arrow),
                 "note 1 of column `x` is 67785 characters long, and a note holds at most 67784")
  expect_refusal(save_cache(column(stata.characteristics = c(`1a` = "v")), arrow),
                 paste("characteristic `1a` of column `x`", not_a_name))
})

test_that("a destination is told by its own entry", {
  withr::local_dir(withr::local_tempdir())
  file.create("file")
  file.symlink(".", "link")
  kind <- function(path) .Call(C_quarvel_write_path_kind, path)
  expect_identical(unname(vapply(c("absent", "file", "link", "."), kind, 0L)), 0:3)
  expect_refusal(kind("file/below"), "could not inspect output destination: Not a directory (os error 20)")
  expect_refusal(kind(NA_character_), "internal `path` must be one non-missing string")
})

test_that("strings that need preparing are told from those that do not", {
  owned <- function(...) owned_column(c("a", NA, ...))
  bytes <- `Encoding<-`("\xff", "bytes")
  expect_true(.Call(C_quarvel_has_bytes_encoding, owned(bytes)))
  expect_false(.Call(C_quarvel_has_bytes_encoding, c("é", NA)))
  expect_refusal(.Call(C_quarvel_has_bytes_encoding, 1), "internal encoding check requires a character vector")

  expect_identical(.Call(C_quarvel_owned_utf8_ready, owned("\u00e9")), c("a", NA, "\u00e9"))
  for (x in list("a", NULL, owned(bytes), owned(iconv("é", "UTF-8", "latin1")))) {
    expect_null(.Call(C_quarvel_owned_utf8_ready, x))
  }
})
