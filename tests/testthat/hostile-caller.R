# A caller that gives every routine whatever it should not. Sourced by test-hostile.R, in an R
# process of its own.
#
# Arguments are kept as the expressions that make them, because routines change their arguments in
# place. A call that draws a new answer is kept and varied further, so that the search works its way
# past one check after another.

JUNK <- expression(
  NULL, NA, TRUE, FALSE, c(TRUE, NA, FALSE), logical(),
  0L, 1L, 2L, 3L, 4L, -1L, NA_integer_, .Machine$integer.max, integer(), 1:3, c(3L, NA, 0L), c(2L, 2L),
  0, 1, 3, -1, 0.5, NA_real_, NaN, Inf, 2^53, 1e300, numeric(), c(1, 0), c(1, 2, 3), as.double(1:3),
  c(tagged("a"), NaN, -Inf), rep(1, 3000), 1i, as.raw(1:3), matrix(1:4, 2), c(x = 1, y = 2, z = 3),
  factor(c("a", NA, "b")), .Date(c(1, NA, 3)), .POSIXct(c(1, 2, 3)),
  "", "x", "double", "str3", "strL", "class", NA_character_, character(), c("x", "y", "s"),
  c("a", NA, ""), as.character(1:3), "\xff", `Encoding<-`("\xe9", "bytes"), strrep("x", 11000),
  list(), list(NULL), list(1), list(x = c(1, 2, 3), y = 1:2), list(list(1, "a", NULL)), vector("list", 16),
  pairlist(a = 1), expression(1, x), quote(x), quote(x + 1), quote(`:=`(z, x + 1)), z ~ x, quote(expr = ),
  quosure(quote(x + 1), globalenv()), list(z = quosure(quote(x + 1), globalenv())),
  function(...) NULL, function(...) gc(full = FALSE), function(...) stop("hook"), compiler::cmpfun(function(x) x), sum,
  new.env(), emptyenv(), asS4(list(1)), structure(list(1), class = "data.frame"),
  new("externalptr"), getLoadedDLLs()$base[["info"]], prepared(), closed(prepared(), C_quarvel_close_prepared_dta),
  opened(), closed(opened(), C_quarvel_close_arrow), unserialize(serialize(opened(), NULL)),
  .Call(C_quarvel_filter_start, 3), .Call(C_quarvel_owned_pointer, owned_column(c(1, 2, 3)), TRUE),
  dta_column(c(1, NA, 3)), dta_column(c(1, 2, 3), "double"), dta_column(c(1, 2, 3), "long"),
  compact_column(numeric()), compact_column(c(1, NA, 3), "float", "date", 111L),
  frozen_column(compact_column(1:3), 2), proxied_column(dta_column(1:3)), materialize(dta_column(1:3)),
  owned_column(c(1, NA, 3)), owned_column(c(1L, 2L, 3L)), owned_column(c("a", "b", NA)),
  strings(), proxied_column(strings()), materialize(strings()),
  .Call(C_quarvel_ephemeral_altstring, c("a", "b", "c")),
  .Call(C_quarvel_callback_double, c(1, 2, 3), function() stop("callback"), TRUE),
  .Call(C_quarvel_callback_integer, 1L, disturb), .Call(C_quarvel_callback_character, "x", disturb),
  .Call(C_quarvel_callback_double, c(1, 2, 3), disturb, TRUE),
  .Call(C_quarvel_callback_double, 1, disturb, FALSE), .Call(C_quarvel_callback_length, c(1, 2, 3), disturb),
  small(), frame(), list(dta_column(1:3), dta_column(3:1, "long")), .Call(C_quarvel_mutation_views, frame()),
  reference_state(), REFERENCE_CLASSES, slot_entries(guards), package$.numeric_helper_state$dependencies,
  package$.metadata_state$dependencies, package$.double_combine_state$dependencies, package$scalar, package$mask
)

# Good arguments for the routines that have too many to guess.
GOOD_CALLS <- list(
  C_quarvel_read = alist("small.dta", NULL, 0, Inf, 0L, TRUE, NULL),
  C_quarvel_metadata = alist("small.dta", NULL, 0L, 3L, TRUE),
  C_quarvel_read_prepared_dta = alist(prepared(), NULL, 0, Inf, 0L, TRUE),
  C_quarvel_write = alist(write_specification(small()), tempfile(tmpdir = ".")),
  C_quarvel_save_arrow = alist(cache_specification(small()), "saved.arrow", "lz4", 0L, TRUE),
  C_quarvel_datasig = alist(cache_specification(small()), 0L),
  C_quarvel_read_arrow = alist(opened(), NULL, 0, Inf, TRUE, TRUE, TRUE, 0L, TRUE, TRUE),
  C_quarvel_arrow_metadata = alist(opened(), TRUE, TRUE, 0, Inf),
  C_quarvel_gather_numeric = alist(dta_column(1:3), dta_column(1:3), c(1L, NA), c(NA, 2L)),
  C_quarvel_gather_numeric_columns = alist(list(dta_column(1:3)), list(dta_column(1:3)), c(1L, NA), c(NA, 2L)),
  C_quarvel_patch_slot = alist(frame(), 1L, c(2L, 1L), 1, FALSE),
  C_quarvel_patch_vector = alist(strings(), c(2L, 1L), "x"),
  C_quarvel_patch_scalar = alist(frame(), "x", 1L, 1, TRUE),
  C_quarvel_append_data_column = alist(frame(), "z", c(1, 2, 3)),
  C_quarvel_select_data_columns = alist(frame(), list(c(1, 2, 3)), "z", reference_state(), "data.frame", REFERENCE_CLASSES),
  C_quarvel_replace_reference_columns = alist(frame(), new.env(), 1L, "x", list(c(1, 2, 3))),
  C_quarvel_generate_numeric = alist(c(1, 2), c(1L, 3L), 3, 0L, 0L, list(label = "x")),
  C_quarvel_generate_character = alist(strings(), NULL, 3, NULL, list(label = "x")),
  C_quarvel_dta_compare = alist(0L, dta_column(1:3), NULL, c(1, 0), 0L),
  C_quarvel_fused_compare_patch = alist(dta_column(1:3), 0L, c(1, 2, 3), NULL, c(1, 0), NULL, c(2, 0), 0L),
  C_quarvel_fused_patch_slot = alist(frame(), 1L, FALSE, 0L, c(1, 2, 3), NULL, c(1, 0), NULL, c(2, 0), 0L)
)

small <- function() read_dta(households_path(), n_max = 3)
strings <- function() .subset2(small(), "occupation")
frame <- function() reference_frame(x = dta_column(1:3, "long"), y = dta_column(1:3, "double"), s = strings())
prepared <- function() .Call(C_quarvel_prepare_dta_selection, households_path(), NULL)[[1]]
opened <- function() .Call(C_quarvel_open_arrow, "small.arrow")
closed <- function(handle, close) {
  .Call(close, handle)
  handle
}

# R code that runs in the middle of a call, and pulls the other arguments from under it.
arguments <- list()
disturb <- function() {
  for (x in arguments) for (column in if (is.list(x)) unclass(x) else list(x)) {
    if (is_compact(column) || is_dictionary(column)) materialize(column)
  }
  gc(full = FALSE)
}

count_nodes <- function(x) if (typeof(x) == "list") 1 + sum(vapply(unclass(x), count_nodes, 0)) else 1

# x with one of its elements, bindings or attributes replaced, at the depth that `path` reaches.
damaged <- function(x, path, junk) {
  if (length(path) == 0) return(junk)
  pick <- function(choices) choices[[path[1] %% length(choices) + 1]]
  if (is.environment(x) && length(x) > 0 && !nzchar(environmentName(x))) {
    copy <- list2env(as.list(x, all.names = TRUE), parent = parent.env(x))
    name <- pick(sort(names(copy)))
    copy[[name]] <- damaged(copy[[name]], path[-1], junk)
    copy
  } else if (typeof(x) == "list" && length(x) > 0 && path[1] %% 7 != 0) {
    position <- pick(rep(seq_along(x), vapply(unclass(x), count_nodes, 0)))
    `class<-`(`[<-`(unclass(x), position, list(damaged(.subset2(x, position), path[-1], junk))), oldClass(x))
  } else if (path[1] %% 2 == 0 && (is.atomic(x) || is.list(x))) {
    name <- pick(c(names(attributes(x)), "names", "class", "stata.storage"))
    tryCatch(`attr<-`(x, name, junk), error = function(refusal) junk)
  } else {
    junk
  }
}

varied <- function(call, junk) {
  position <- sample.int(length(call), 1)
  replacement <- junk[[sample.int(length(junk), 1)]]
  call[position] <- list(if (runif(1) < 0.5) replacement else {
    as.call(list(quote(damaged), call[[position]], sample.int(1000, sample.int(5, 1)), replacement))
  })
  call
}

# Walks what a call left behind, in case it is something that R cannot survive.
inspect <- function(x, depth = 2) {
  if (is.atomic(x) && length(x) %in% 1:5000) .subset(x, c(1, length(x)))
  if (typeof(x) == "list" && depth > 0) for (i in seq_len(min(length(unclass(x)), 8))) {
    inspect(.subset2(x, i), depth - 1)
  }
}

# The kind of answer, or NULL when R itself refuses to make the arguments.
answer_to <- function(routine, call) {
  quietly <- function(code) tryCatch(suppressWarnings(code), error = identity, interrupt = identity)
  made <- quietly(lapply(unserialize(serialize(call, NULL)), eval, environment(answer_to)))
  if (inherits(made, "condition")) return(NULL)
  arguments <<- made
  answer <- quietly(list(do.call(function(...) .Call(routine, ...), made, quote = TRUE)))
  quietly(inspect(c(made, answer), 3))
  if (inherits(answer, "condition")) return(substr(gsub("[^a-z ]", "", toString(answer$message), useBytes = TRUE), 1, 60))
  paste(typeof(answer[[1]]), isTRUE(answer[[1]]))
}

# Logs each call before making it, so that the last line names the one that crashed or hung.
call_every_routine <- function(seed, calls_per_argument, log) {
  set.seed(seed)
  mem.maxVSize(1024)
  junk <- c(JUNK, lapply(sort(names(guards)), function(name) call("$", quote(guards), as.name(name))))
  routines <- getDLLRegisteredRoutines("quarvel")$.Call
  log <- file(log, "w")
  for (routine in routines[sample(sort(names(routines)))]) {
    arity <- routine$numParameters
    # Most ways to go wrong lie deep inside an argument that is otherwise good.
    effort <- if (routine$name %in% names(GOOD_CALLS)) 4 else 1
    kept <- list(GOOD_CALLS[[routine$name]] %||% vector("list", arity))
    answers <- character()
    for (attempt in 0:(effort * arity * calls_per_argument)) {
      if (attempt %% 25 == 0) restore_files()
      call <- kept[[if (effort > 1 && attempt %% 2 == 0) 1 else sample.int(length(kept), 1)]]
      if (attempt > 0) call <- varied(call, junk)
      writeLines(paste(routine$name, deparse1(call)), log)
      flush(log)
      answer <- answer_to(routine, call)
      if (!all(answer %in% answers) || (length(answer) > 0 && runif(1) < 0.02)) kept <- c(kept, list(call))
      answers <- union(answers, answer)
    }
    # Left armed, this would make a later generation wait for a signal.
    .Call(C_quarvel_inject_generation_interrupt, 0L)
    gc()
  }
  length(routines)
}

`%||%` <- function(x, otherwise) if (is.null(x)) otherwise else x

restore_files <- function() {
  file.copy(households_path(), "small.dta", overwrite = TRUE)
  save_cache(small(), "small.arrow")
}

guards <- new_guards()
package <- local_stand_ins(globalenv())$package
