# Tables and calls for the fast paths.

doubles <- function(...) dta_column(c(...), "double")

plain_doubles <- function(...) with_attributes(c(...) + 0, stata.storage = "double", class = class(doubles(0)))

# A source `x` and a key `g`, which further arguments replace or join.
keyed_frame <- function(..., spare = 8) {
  columns <- list(x = doubles(1, 2, 3, 4), g = dta_column(c(3, 1, 3, 2), "long"))
  columns[...names()] <- list(...)
  do.call(reference_frame, c(columns, spare = spare))
}

swap_column <- function(data, location, column = doubles(5, 6, 7, 8)) {
  .Call(C_quarvel_set_data_column, data, location, column)
}

label_column <- function(data, location) {
  .Call(C_quarvel_probe_grouped_set_column_label, .subset2(data, location), "A label")
}

# The pairs that the parsers make, for `name = expression` arguments.
assignments_in <- function(.env, ...) {
  expressions <- eval(substitute(alist(...)))
  unname(Map(function(name, code) list(name = name, values = quosure(code, .env)), names(expressions), expressions))
}

five_sums <- function(env) assignments_in(env, a = x + 1, b = x + 1, c = x + 1, d = x + 1, e = x + 1)

# Expects a reference frame whose columns after `x` and `g` are Stata doubles with these names.
expect_new_columns <- function(data, names, values = c(2, 3, 4, 5)) {
  expect_identical(attr(data, "names"), c("x", "g", names))
  expect_true(.Call(C_quarvel_reference_state_valid, data))
  expect_identical(attr(data, ".quarvel_ref_state")$classes, c("tbl_df", "tbl", "data.frame"))
  for (name in names) {
    expect_values(.subset2(data, name), values)
    expect_identical(attributes(.subset2(data, name)), attributes(doubles(0)))
  }
}

# Expects `commits` to be TRUE after `setup`, and FALSE when any one change follows the setup.
expect_stopped_by <- function(setup, commits, ...) {
  parts <- list(substitute(setup), substitute(commits))
  env <- parent.frame()
  after <- function(change) eval(call("function", NULL, call("{", parts[[1]], change, parts[[2]])), env)()
  expect_true(after(NULL), label = deparse1(parts[[2]]))
  for (change in eval(substitute(alist(...)))) {
    expect_false(after(change), label = paste(deparse1(parts[[2]]), "after", deparse1(change)))
  }
}

# Guards that pass when the gates are open, with new columns as doubles. Only inside with_gates().
pinned_guards <- function() {
  options(quarvel.generate_type = "double")
  guards <- new_guards()
  pin_guards(guards)
  guards
}

# These stand in for the package's verbs, and give whether the fast path committed.

generate_verb <- function(guards) {
  guarded_verb(guards, function(data, ..., where = NULL, by = NULL, bysort = NULL) {
    force(data)
    arguments <- ..1
    if (is.null(substitute(by))) {
      .Call(C_quarvel_probe_direct_final, data, guards$base, guards$public48, guards$extra, wrapper,
            guards$namespace, guards$s3)
    } else {
      .Call(C_quarvel_probe_grouped_gen, data, guards$base, guards$public48, guards$extra, wrapper,
            guards$namespace, guards$s3, guards$grouped_gen)
    }
  })
}

replace_verb <- function(guards) {
  guarded_verb(guards, function(data, arguments, shared, promote = TRUE, where = NULL, by = NULL, bysort = NULL) {
    fast_promote <- TRUE
    .Call(C_quarvel_probe_unique_repl, data, shared, arguments, guards$scalar_dependencies, guards$s3,
          guards$base, NULL, guards$vctrs, NULL, guards$public48, wrapper)
  })
}

# These give what the fast path gave.

grouped_bracket <- function(guards, data, assignments = five_sums(guards$caller), by = quote(g)) {
  .Call(C_quarvel_probe_grouped_bracket_batch, data, assignments, quosure(by, guards$caller), quosure(NULL),
        guards$caller, guards$grouped_bracket, guards$s3)
}

grouped_mutate <- function(guards, data, call = quote(list(y = x + 1)), by = quote(g), expressions = as.list(call)[-1]) {
  quosures <- structure(lapply(expressions, quosure, guards$caller), class = c("quosures", "list"))
  columns <- .Call(C_quarvel_grouped_begin_context, data)$columns
  .Call(C_quarvel_grouped_entry, data, call, by, quosures, quosure(by, guards$caller), columns)
}
