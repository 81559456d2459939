closure_of <- function(body, formals = NULL, env = baseenv()) eval(call("function", as.pairlist(formals), body), env)
snapshot_of <- function(..., routine = C_snap_new) .Call(routine, list(...), environment())
node_count <- function(...) .Call(C_snap_stats, snapshot_of(...))[2]

test_that("a snapshot records each object once, and the bodies that its mode asks for", {
  body <- quote(g(1))
  f <- closure_of(body)
  # The closure, NULL, two cells, the symbol and the number.
  expect_identical(.Call(C_snap_stats, snapshot_of(f = f)), c(1L, 6L))
  expect_identical(.Call(C_snap_stats, snapshot_of(f = f, g = closure_of(body))), c(2L, 7L))

  # One more closure, one cell, and the symbol of the formal.
  outer <- closure_of(quote(h(2)), list(inner = f))
  expect_identical(node_count(f = outer), 13L)
  expect_identical(node_count(f = outer, routine = C_snap_new_bracket), 9L)
  expect_identical(node_count(f = outer, routine = C_snap_new_shallow_all), 5L)
})

test_that("what cannot be watched gives no snapshot", {
  f <- closure_of(1)
  named <- function(count) setNames(rep(list(f), count), paste0("f", seq_len(count)))
  holding <- function(x) list(f = closure_of(call("g", x)))
  statements <- function(count) list(f = closure_of(as.call(c(quote(`{`), as.list(seq_len(count))))))
  with_attributes <- function(count) holding(`attributes<-`(0, named(count)))
  is_taken <- function(closures, env = globalenv()) !is.null(.Call(C_snap_new, closures, env))

  for (closures in list(named(128), statements(254), with_attributes(256), holding(character(131072)))) {
    expect_true(is_taken(closures))
  }
  refused <- list(
    too_many = named(129), none = list(), unnamed = list(f), half_named = list(a = f, f),
    missing_name = setNames(list(f), NA), primitive = list(f = c), not_a_list = f,
    altrep = holding(1:3), pointer = holding(C_snap_new$address), s4 = holding(getClass("numeric")),
    too_deep = statements(255), too_many_attributes = with_attributes(257),
    too_long = holding(character(131073)), too_many_nodes = holding(as.list(seq_len(131072)))
  )
  expect_identical(names(Filter(is_taken, refused)), character())
  expect_false(is_taken(named(1), env = NULL))
  expect_null(.Call(C_snap_new_bracket, named(2), globalenv()))
})

test_that("the active function is the captured closure, or a copy that shares its parts", {
  f <- closure_of(quote(g(x)), alist(x = ))
  snapshot <- snapshot_of(f = f)
  verdict <- function(fn) c(.Call(C_snap_active, snapshot, fn), .Call(C_snap_active_parts, snapshot, fn))

  expect_identical(verdict(f), rep(TRUE, 6))
  expect_identical(verdict(`environment<-`(f, baseenv())), c(TRUE, FALSE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(verdict(`environment<-`(f, globalenv())), c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE))
  expect_identical(verdict(frozen_copy(f)), c(FALSE, FALSE, TRUE, FALSE, FALSE, TRUE))
  expect_identical(verdict(structure(f, a = 1)), c(FALSE, FALSE, TRUE, TRUE, TRUE, FALSE))
  expect_identical(verdict(c), FALSE)

  reloaded <- unserialize(serialize(.Call(C_snap_new, list(f = f), baseenv()), NULL))
  for (snapshot in list(snapshot_of(f = f, g = f), reloaded, C_snap_new$address, NULL)) {
    expect_identical(verdict(f), FALSE)
  }
  for (other in list(reloaded, C_snap_new$address, f)) {
    expect_null(.Call(C_snap_stats, other))
    expect_false(.Call(C_snap_check, other))
  }
})

test_that("a snapshot keeps its environment alive", {
  collected <- FALSE
  env <- new.env(parent = emptyenv())
  reg.finalizer(env, function(env) collected <<- TRUE)
  snapshot <- .Call(C_snap_new, list(f = closure_of(1)), env)
  rm(env)
  gc()
  expect_false(collected)
  rm(snapshot)
  for (pass in 1:2) gc()
  expect_true(collected)
})

test_that("a snapshot notices any change to what it recorded, and passes only with open gates", {
  with_gates(c("shipped", "open"), {
    numbers <- c(1, 2)
    items <- list("a", structure(1L, unit = "kg"))
    default <- quote(nrow(x))
    body <- call("c", numbers, items)
    env <- new.env()
    env$f <- eval(call("function", as.pairlist(list(n = default)), body))
    full <- with_gctorture(.Call(C_snap_new, list(f = env$f), env))
    shallow <- .Call(C_snap_new_shallow_all, list(f = env$f), env)
    expect_identical(.Call(C_snap_check, full), gates_open)
    if (!gates_open) return()

    local_head <- function(call, head) {
      previous <- call[[1]]
      rlang::node_poke_car(call, head)
      withr::defer(rlang::node_poke_car(call, previous), parent.frame())
    }
    local_first <- function(vector, value) {
      previous <- vector[1]
      rlang::vec_poke_n(vector, 1L, value)
      withr::defer(rlang::vec_poke_n(vector, 1L, previous), parent.frame())
    }
    expect_broken_by(
      .Call(C_snap_check, full),
      local_binding(env, "f", `environment<-`(env$f, environment(env$f))),
      local_impostor(env, "f", bind = bind_active),
      local_attribute(env$f, "a", 1),
      local_attribute(numbers, "a", 1),
      local_head(body, quote(list)),
      local_head(default, quote(ncol)),
      local_first(numbers, -1),
      local_first(items, list("b")),
      local_first(items[[1]], "b"),
      local_first(attr(items[[2]], "unit"), "g")
    )
    expect_broken_by(.Call(C_snap_check, shallow), local_head(default, quote(ncol)))
    local_head(body, quote(list))
    expect_true(.Call(C_snap_check, shallow))
  })
})
