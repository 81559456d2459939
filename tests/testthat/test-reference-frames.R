shape <- function(data) .Call(C_quarvel_fast_shape, data)

test_that("a frame is owned by its state, and R's copy of it is not", {
  data <- reference_frame(a = c(1, 2))
  copy <- data
  attr(copy, "label") <- "copied"
  expect_true(.Call(C_quarvel_reference_state_valid, data))
  expect_false(.Call(C_quarvel_reference_state_valid, copy))
  expect_false(.Call(C_quarvel_reference_state_valid, NULL))

  state <- attr(data, ".quarvel_ref_state")
  owner <- state$owner
  delayedAssign("owner", owner, assign.env = state)
  expect_true(.Call(C_quarvel_reference_state_valid, data))
  expect_refusal(.Call(C_quarvel_mark_reference_data, data, state, character()),
                 "invalid reference-data state")
})

test_that("only exact classes, readable row names and supported columns have a fast shape", {
  x <- c(1, 2, 3)
  with_metadata <- function(after) append(REFERENCE_CLASSES, "quarvel_dta_metadata", after)
  expect_identical(shape(reference_frame(a = x, b = letters[1:3], c = generated_column(x))), 3)
  expect_identical(shape(reference_frame(a = x, classes = with_metadata(2))), 3)
  expect_identical(shape(with_attributes(reference_frame(a = x), row.names = c("p", "q", "r"))), 3)
  expect_identical(shape(with_attributes(reference_frame(a = x), row.names = c(NA, 3L))), 3)

  declined <- list(
    reference_frame(a = x, classes = with_metadata(1)),
    reference_frame(a = x, classes = rev(REFERENCE_CLASSES)),
    with_attributes(reference_frame(a = x), row.names = NULL),
    with_attributes(reference_frame(a = x), names = NA_character_),
    with_attributes(reference_frame(a = x), names = "\u00e9"),
    reference_frame(a = matrix(x)),
    reference_frame(a = as.list(x)),
    reference_frame(a = as.difftime(x, units = "secs"))
  )
  for (data in declined) expect_null(shape(data))
})

test_that("ambiguous names and uneven columns are errors, up to the widest physical table", {
  table_of <- function(names) `names<-`(rep(list(1), length(names)), names)
  is_physical <- function(data, rows = 1L) .Call(C_quarvel_mutation_shape, data, rows)
  ambiguous <- "`data` must have unique, non-missing column names; duplicated names are ambiguous"
  names <- paste0("v", 1:2048)

  expect_true(is_physical(table_of(names)))
  expect_true(is_physical(table_of(character())))
  expect_false(is_physical(table_of(c(names, "v1"))))
  expect_false(is_physical(table_of("a"), "1"))
  expect_refusal(is_physical(table_of(c(names[-2048], "v7"))), ambiguous)
  expect_refusal(is_physical(table_of(c("a", "")), 5), ambiguous)
  expect_error(is_physical(table_of("a"), NA_integer_), "inconsistent row counts")
})

test_that("a name is located by its bytes, and NA is not \"NA\"", {
  locate <- function(name) .Call(C_quarvel_mutation_name_location, setNames(1:3, c(NA, "b", "b")), name)
  expect_identical(lapply(list("b", "NA", "\u00e9", NA_character_, 2), locate),
                   list(2L, NA_integer_, NULL, NULL, NULL))
})

test_that("containers give their bare contents", {
  contents <- function(x) .Call(C_quarvel_reference_contents, x)
  expect_identical(contents(quote(f(x = a, 1))), list(quote(f), quote(a), 1))
  expect_identical(contents(reference_frame(a = 1, b = "b")), list(1, "b"))
  expect_refusal(contents(NULL), "invalid reference-object container")
  expect_identical(.Call(C_quarvel_physical_column_count, `class<-`(list(1:2, 3:4), "vctrs_rcrd")), 2L)
})

test_that("writing through a view never reaches the table", {
  data <- reference_frame(text = c("a", "b"), owned = generated_column(c(1, 2), "double"),
                          compact = generated_column(c(1, 2)), other = factor(c("p", "q")))
  expect_length(copied_bytes(views <- .Call(C_quarvel_mutation_views, data)), 0)
  expect_named(views, c("text", "owned", "compact", "other"))
  expect_identical(attr(views, ".quarvel_mutation_sizes"), c(2, 2, 2, NA))
  expect_identical(attributes(views$compact), attributes(data[["compact"]]))

  .Call(C_quarvel_patch_vector, views$owned, 1L, 9)
  .Call(C_quarvel_patch_vector, views$compact, 1L, 9)
  materialize(views$text)
  for (name in c("owned", "compact")) {
    expect_identical(values_of(.Call(C_quarvel_expose_mutation_column, views[[name]])), c(9, 2))
    expect_identical(column_values(data, name), c(1, 2))
  }
})

test_that("releasing views frees the table's columns, and only a view with its own copy survives", {
  data <- reference_frame(read = c("a", "b"), copied = c("c", "d"))
  views <- .Call(C_quarvel_mutation_views, data)
  read <- views$read
  copied <- materialize(views$copied)
  expect_identical(values_of(read), c("a", "b"))
  expect_identical(.Call(C_quarvel_shared_columns, data), c(TRUE, TRUE))

  .Call(C_quarvel_release_mutation_views, views)
  expect_null(views$read)
  expect_identical(.Call(C_quarvel_shared_columns, data), c(FALSE, FALSE))
  expect_identical(.Call(C_quarvel_expose_mutation_column, copied), c("c", "d"))
  expect_refusal(read[1], "an internal mutation string view was released")

  .Call(C_quarvel_release_mutation_views, data)
  expect_identical(column_values(data, "read"), c("a", "b"))
})

test_that("a slot knows whether its column is still in place", {
  data <- reference_frame(a = "a", b = "b")
  slot <- .Call(C_quarvel_mutation_column_view, data, 1.9)
  expect_named(attributes(slot), paste0(".quarvel_mutation_", c("views", "sizes", "slot")))
  expect_true(.Call(C_quarvel_mutation_column_current, data, 1L, slot))
  .Call(C_quarvel_set_data_column, data, 1L, "other")
  expect_false(.Call(C_quarvel_mutation_column_current, data, 1L, slot))
  for (location in list(0, 2.5, NA)) {
    expect_refusal(.Call(C_quarvel_mutation_column_view, data, location),
                   "mutation view location is out of range")
  }
})

test_that("prototypes keep attributes, and are left to R code for other vectors", {
  prototype <- function(x) .Call(C_quarvel_mutation_prototype, x)
  expect_identical(prototype(structure(c(a = 1L), label = "x")),
                   structure(integer(), names = character(), label = "x"))
  expect_identical(prototype(owned_column(factor("a"))), factor("a")[0])
  ephemeral <- .Call(C_quarvel_ephemeral_altstring, c("\u00e9", NA))
  expect_identical(values_of(ephemeral), c("\u00e9", NA))
  for (x in list(1, matrix(1L), factor("a"), ephemeral)) expect_null(prototype(x))
})
