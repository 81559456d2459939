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

test_that("nested calls into R and undoable steps undo each step and pass R's condition on whole", {
  routines <- platform()
  env <- environment()
  nested <- function(layers, call) .Call(routines$nested_calls, layers, call, env)
  unwound <- function() .Call(routines$take_unwound)
  notes <- function(layers, undone) {
    rev(ifelse(layers == "engine", "scope ended", if (undone) "undone" else "kept"))
  }
  condition <- structure(class = c("quarvel_test", "error", "condition"), list(message = "from R", call = NULL))
  inner <- function(call) .Call(routines$nested_calls, "undo calling R", call, env)
  failures <- list(
    condition = list(quote(stop(condition)), function(code) expect_identical(tryCatch(code, quarvel_test = identity), condition)),
    engine_error = list(quote(.Call(routines$throw_from_engine, "error", charToRaw("broken"))), function(code) expect_refusal(code, "broken")),
    engine_interrupt = list(quote(.Call(routines$throw_from_engine, "interrupt", raw())), expect_interrupt),
    interrupt = list(quote({ tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(0.5) }), expect_interrupt),
    # A jump caught inside the outer calls, which then fail on their own.
    caught_inside = list(quote({ tryCatch(inner(quote(stop("inner"))), error = function(e) NULL); stop(condition) }),
                         function(code) expect_identical(tryCatch(code, quarvel_test = identity), condition))
  )
  layer_sets <- list("undo", "engine", "undo calling R", c("undo", "undo"),
                     c("engine", "undo calling R", "engine"), c("undo", "engine", "undo calling R", "undo"))
  for (layers in layer_sets) {
    label <- paste(layers, collapse = " > ")
    expect_identical(nested(layers, quote(c(a = 1))), c(a = 1), label = label)
    expect_identical(unwound(), notes(layers, FALSE), label = label)
    for (failure in names(failures)) {
      failures[[failure]][[2]](nested(layers, failures[[failure]][[1]]))
      expected <- c(if (failure == "caught_inside") "undone", notes(layers, TRUE))
      expect_identical(unwound(), expected, label = paste(label, failure))
    }
    expect_refusal(nested(c(layers, "throw"), NULL), "thrown")
    expect_identical(unwound(), notes(layers, TRUE), label = paste(label, "throw"))
  }
})
