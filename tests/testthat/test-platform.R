test_that("the library exports its load hook and nothing else", {
  skip_if(!nzchar(Sys.which("nm")), "nm is not installed")
  path <- getLoadedDLLs()$quarvel[["path"]]
  exported <- system2("nm", c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  expect_identical(sub(".* ", "", exported), "R_init_quarvel")
})

# A thread's first touch of thread-local data in a library loaded at run time asks the C library for
# memory, and where it has none the thread is aborted, and R with it.
test_that("the library keeps no thread-local data", {
  skip_if(!nzchar(Sys.which("readelf")), "readelf is not installed")
  path <- getLoadedDLLs()$quarvel[["path"]]
  segments <- system2("readelf", c("--program-headers", "--wide", shQuote(path)), stdout = TRUE)
  expect_length(grep("^\\s*TLS\\s", segments), 0)
})

test_that("the calling frame is that of the function that made the .Call", {
  routine <- platform()$calling_frame
  interpreted <- function() list(.Call(routine), environment())
  for (caller in list(interpreted, compiler::cmpfun(interpreted))) {
    frames <- (function() caller())()
    expect_true(identical(frames[[1]], frames[[2]]))
  }

  env <- new.env()
  frame <- eval(quote(.Call(routine)), env)
  expect_true(identical(frame, env))

  script <- sprintf(
    "frame <- .Call(getNativeSymbolInfo('calling_frame', dyn.load('%s'))); cat(environmentName(frame))",
    test_library_path("platform")
  )
  rscript <- file.path(R.home("bin"), "Rscript")
  expect_identical(system2(rscript, c("-e", shQuote(script)), stdout = TRUE), "R_GlobalEnv")
})

test_that("bindings are classified without being evaluated", {
  routines <- platform()
  frame_of <- function(missing, delayed, forced, defaulted = stop("evaluated")) {
    force(forced)
    value <- 1
    makeActiveBinding("active", function() stop("evaluated"), environment())
    environment()
  }
  through_dots <- compiler::cmpfun(function(...) frame_of(...))
  frame <- compiler::cmpfun(function() through_dots(delayed = stop("evaluated"), forced = sqrt(4)))()

  kinds <- c(absent = 0L, value = 1L, missing = 2L, delayed = 3L, defaulted = 3L, forced = 4L, active = 5L)
  kind_of <- function(name) .Call(routines$binding_type, as.name(name), frame)
  expect_identical(vapply(names(kinds), kind_of, 0L), kinds)
  expect_identical(.Call(routines$delayed_expression, quote(delayed), frame), quote(stop("evaluated")))
})

test_that("a resizable list survives shrinking, collection and regrowth", {
  routines <- platform()
  x <- .Call(routines$resizable_list, 40L)
  with_gctorture(for (length in c(40L, 20L, 2L, 30L, 40L)) .Call(routines$resize, x, length))
  expect_identical(which(lengths(x) > 0), c(2L, 30L, 40L))
  expect_identical(.Call(routines$capacity, x), 40L)
  expect_null(.Call(routines$capacity, unserialize(serialize(x, NULL))))
  expect_error(.Call(routines$resize, x, 41L))
})

test_that("what the engine throws arrives as an R condition", {
  routine <- platform()$throw_from_engine
  throw <- function(kind, text) .Call(routine, kind, if (is.raw(text)) text else charToRaw(text))

  expect_refusal(throw("error", "100%s"), "100%s")
  expect_refusal(throw("error", as.raw(c(97, 0, 98))), "a\\0b")
  expect_refusal(throw("error", ""), "native quarvel call failed")
  expect_refusal(throw("error", strrep("a", 4096)), strrep("a", 4095))
  expect_refusal(throw("error", paste0(strrep("a", 4093), "\u20ac")), strrep("a", 4093))
  expect_refusal(throw("other", "broken"), "a native panic occurred: broken")
  expect_interrupt(throw("interrupt", "not thrown"))
  expect_true(.Call(platform()$engine_scope_ended))
  expect_refusal(throw("shortage", ""), "could not allocate memory")
})

test_that("what an ALTREP method throws arrives as an R condition", {
  strings <- function(kind) .Call(platform()$throwing_strings, kind)
  expect_refusal(strings("error")[[1]], "an element could not be read")
  expect_refusal(strings("other")[[1]], "a native panic occurred: broken element")
  expect_identical(length(strings("error")), 1L)
})
