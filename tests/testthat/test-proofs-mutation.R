mutation_state <- function(names = c("a", "b"), id = 7L) {
  list2env(list(current = setNames(lapply(names, function(name) new.env()), names), id = id))
}

test_that("the mask is built as the helper's loop would build it", {
  package <- local_stand_ins()$package
  state <- mutation_state()
  build <- package$mask_builder(state)
  frame <- with_gctorture(build())
  state$id <- 8L

  expect_identical(mget(c("admitted", "name", "id"), frame), list(admitted = TRUE, name = "b", id = 7L))
  expect_identical(substitute(id, frame), quote(state$id))
  expect_identical(parent.env(frame$bindings), emptyenv())
  expect_identical(mget(ls(frame$bindings), frame$bindings),
                   list(a = list(state$current$a, "a", 7L), b = list(state$current$b, "b", 7L)))
  reader <- environment(activeBindingFunction("a", frame$bindings))
  expect_identical(parent.env(reader), environment(build))
  expect_identical(substitute(list(generation, name, id), reader), quote(list(state$current[[name]], name, id)))

  expect_identical(build(3L, function(frame) frame$id)$bindings$a[[3]], 3L)

  empty <- package$mask_builder(mutation_state(character()))()
  expect_identical(list(ls(empty$bindings), get("name", empty, inherits = FALSE)), list(character(), NULL))
  expect_true(rlang::env_binding_are_lazy(empty, "id"))
})

test_that("given a frame, the mask is returned instead of bound", {
  package <- local_stand_ins()$package
  parent <- environment(package$mask_builder(mutation_state()))
  frame <- list2env(list(id = 1L), parent = parent)
  for (given in list(parent, NULL)) {
    expect_identical(.Call(C_quarvel_try_mask_bindings, frame, given, package$mask)$b[2:3], list("b", 1L))
  }
  expect_identical(ls(frame), c("id", "name"))
  expect_null(.Call(C_quarvel_try_mask_bindings, frame, package, package$mask))
  expect_null(.Call(C_quarvel_try_mask_bindings, emptyenv(), NULL, package$mask))
  expect_null(.Call(C_quarvel_try_mask_bindings, frame, NULL, replace(package$mask, 15, list(1))))
})

test_that("a mask that cannot be proven leaves the frame alone", {
  package <- local_stand_ins()$package
  build <- package$mask_builder(mutation_state())
  expect_declined <- function(frame) {
    expect_false(frame$admitted || is.character(frame$name) || is.environment(frame$bindings))
  }
  from_base <- words("as.name is.character .Internal")
  expect_relies_on(function() build()$admitted, environment(build),
                   c(setdiff(dependency_names$mask, from_base), words("binding state .metadata_state")), from_base)

  states <- list(
    mutation_state(c("a", "a")), mutation_state(c("a", "\u00e9")), mutation_state(c("a", "")),
    mutation_state(c("a", NA)), mutation_state(id = -1L), mutation_state(id = NA_integer_), mutation_state(id = 1),
    list2env(list(current = list(a = 1), id = 1L)), list2env(list(current = list(new.env()), id = 1L))
  )
  for (state in states) expect_declined(package$mask_builder(state)())

  for (name in words("bindings binding state")) {
    expect_declined(build(prepare = function(frame) frame[[name]] <- 1))
  }
  expect_declined(build(prepare = function(frame) lockBinding("id", frame)))
  expect_declined(build(prepare = function(frame) lockBinding("name", list2env(list(name = 1), frame))))
  expect_declined(build(stop("forced")))
})

test_that("a branch is evaluated in the frame that was captured", {
  capture <- stand_in(function(condition, yes, no) .Call(C_quarvel_capture_branch_frame), asNamespace("quarvel"))
  expect_identical(.Call(C_quarvel_select_branch, capture(TRUE, 1, stop("no")), `if`), 1)
  expect_refusal(.Call(C_quarvel_select_branch, capture(FALSE, 1, stop("no")), `if`), "no")
  expect_refusal(.Call(C_quarvel_select_branch, capture(), ifelse), "invalid native admission branch frame")
  expect_refusal(.Call(C_quarvel_select_branch, list(), `if`), "invalid native admission branch frame")
})

wide_columns <- function(count) {
  kinds <- list(dta_column(c(1, 2), "double"), dta_column(c(3, NA), "int"))
  setNames(rep_len(kinds, count), paste0("v", seq_len(count)))
}

# The counters that a capture has moved.
capture_counts <- function(code) {
  .Call(C_quarvel_initial_capture_stats, TRUE)
  admitted <- code$admitted
  counts <- .Call(C_quarvel_initial_capture_stats, FALSE)
  stopifnot(admitted == any(counts[c("shell_admitted", "batch_admitted")] > 0))
  counts[counts != 0]
}

test_that("the shell of a wide frame is a new list of the same columns", {
  package <- local_stand_ins()$package
  shell <- package$capture_shell
  columns <- wide_columns(64)
  # Not list2DF(), which in a newer R gives a wide list a wrapper that the capture must decline.
  data <- c(columns)
  class(data) <- "data.frame"
  frame <- NULL
  expect_identical(capture_counts(frame <- shell(data)), c(shell_attempts = 1, shell_admitted = 1))
  expect_identical(attributes(frame$columns), attributes(columns))
  expect_identical(lapply(frame$columns, rlang::obj_address), lapply(data, rlang::obj_address))
  expect_false(rlang::env_binding_are_lazy(frame, "data"))

  reason <- function(code) names(capture_counts(code))[-1]
  for (other in list(wide_columns(63), wide_columns(4097), unname(columns), double(64))) {
    expect_identical(reason(shell(other)), "shape_decline")
  }
  expect_identical(reason(shell(stop("forced"))), "shape_decline")
  for (i in c(1, 4:6)) {
    malformed <- replace(package$capture, i, list(impostor))
    expect_identical(reason(with_binding(package, "capture", malformed, shell(data))), "frame_decline")
  }
  malformed <- replace(package$capture, 4, list(rep(list(sum), 5)))
  expect_identical(reason(with_binding(package, "capture", malformed, shell(data))), "dependency_decline")
  expect_relies_on(
    function() shell(data)$admitted, package,
    words(".data_columns .plain_data_columns unclass attributes<- names<- attr .metadata_state"), ".metadata_copy"
  )
})

test_that("the initial capture gives each column a generation of its own", {
  package <- local_stand_ins()$package
  columns <- wide_columns(129)
  frame <- NULL
  expect_identical(capture_counts(frame <- package$capture_initial(columns)),
                   c(batch_attempts = 1, batch_admitted = 1, generations = 129, owned = 65, compact = 64))
  gc()
  state <- frame$state
  expect_identical(list(frame$name, state$names, names(state$current)), list("v129", names(columns), names(columns)))
  expect_identical(lapply(state$generations, rlang::wref_key), unname(state$current))
  for (name in c("v1", "v128")) {
    generation <- state$current[[name]]
    expect_identical(parent.env(generation), emptyenv())
    expect_false(rlang::is_reference(generation$value, columns[[name]]))
    expect_true(identical(mget(ls(generation), generation), list(chunks = NULL, used = FALSE, value = columns[[name]])))
  }
})

test_that("the initial capture records why it declines", {
  world <- local_stand_ins()
  capture <- world$package$capture_initial
  columns <- wide_columns(129)
  reason <- function(code) capture_counts(code)[-1]

  materialized <- materialize(dta_column(1, "byte"))
  odd_columns <- list(`attributes<-`(1, attributes(columns$v1)), `attributes<-`(owned_column(1), attributes(materialized)),
                      structure(dta_column(1, "double"), label = "x"), materialized, "text")
  shapes <- c(
    list(wide_columns(128), wide_columns(4097), c(columns, columns[1]), list2DF(columns),
         c(columns, "\u00e9" = list(columns[[1]]))),
    lapply(odd_columns, function(column) c(columns, odd = list(column)))
  )
  for (other in shapes) expect_identical(reason(capture(other)), c(shape_decline = 1))

  for (prepare in c(function(frame) frame$state$names <- "v1", function(frame) lockEnvironment(frame$state),
                    function(frame) lockBinding("current", frame$state), function(frame) bind_active("name", NULL, frame))) {
    expect_identical(reason(capture(columns, prepare)), c(state_decline = 1))
  }

  masked <- function(name, env = world$package) reason(with_binding(env, name, impostor, capture(columns)))
  failed_at <- function(checkpoint) c(dependency_decline = 1, last_dependency = checkpoint)
  expect_identical(masked(".metadata_state"), c(frame_decline = 1))
  expect_identical(reason(capture(columns, function(frame) frame$add <- impostor)), failed_at(1))
  expect_identical(masked(".metadata_copy"), failed_at(11))
  expect_identical(masked("%in%"), failed_at(20))
  expect_identical(masked("emptyenv"), failed_at(104))
  expect_identical(masked("||"), failed_at(127))
  for (name in words("new_weakref .Call {")) expect_identical(masked(name, world$rlang), failed_at(200))
  expect_relies_on(function() capture(columns)$admitted, world$package,
                   c(dependency_names$capture_base[-c(1:4, 17)], "new.env"), dependency_names$capture_base)
})

test_that("each capture can be switched off", {
  package <- local_stand_ins()$package
  columns <- wide_columns(129)
  set_mode <- function(mode) .Call(C_quarvel_initial_capture_mode, mode)
  on.exit(set_mode(3L), add = TRUE)
  attempted <- function() {
    lengths(list(capture_counts(package$capture_shell(columns)), capture_counts(package$capture_initial(columns)))) > 0
  }
  expect_identical(set_mode(1L), 3L)
  expect_identical(attempted(), c(TRUE, FALSE))
  expect_identical(set_mode(2L), 1L)
  expect_identical(attempted(), c(FALSE, TRUE))
  for (mode in list(4L, -1L, NA_integer_, 1)) expect_refusal(set_mode(mode), "initial capture mode must be 0, 1, 2 or 3")
  expect_identical(set_mode(NULL), 2L)
})
