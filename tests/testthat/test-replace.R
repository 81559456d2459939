CHANGED <- "reference mutation target changed while preparing replacement"

# reference_frame() would turn proxies and materialised columns into something else.
frame_around <- function(make) {
  data <- reference_frame(x = 0)
  .Call(C_quarvel_set_data_column, data, 1L, make())
  data
}
patch_slot <- function(data, rows, values, copy = FALSE) {
  .Call(C_quarvel_patch_slot, data, 1L, rows, values, copy)
}
patch_vector <- function(x, rows, values) .Call(C_quarvel_patch_vector, x, rows, values)

# Each makes a column of the given values in one of the ways that a column can be held.
numeric_makers <- list(
  byte = function(x) dta_column(x),
  int = function(x) dta_column(x, "int"),
  long = function(x) dta_column(x, "long"),
  float = function(x) dta_column(x, "float"),
  legacy = function(x) dta_column(x, release = 111L),
  frozen = function(x) frozen_column(dta_column(x)),
  proxied = function(x) proxied_column(dta_column(x)),
  proxied_frozen = function(x) proxied_column(frozen_column(dta_column(x))),
  materialized = function(x) materialize(dta_column(x)),
  materialized_proxy = function(x) materialize(proxied_column(dta_column(x))),
  proxied_materialized = function(x) proxied_column(materialize(dta_column(x))),
  declared = function(x) dta_column(x, "double"),
  owned = owned_column,
  plain = function(x) x + 0,
  classed = function(x) `class<-`(x + 0, "other")
)
integer_makers <- list(owned = owned_column, plain = function(x) x + 0L)
string_makers <- list(
  owned = owned_column,
  plain = paste0,
  dictionary = dictionary_column,
  proxied = function(x) proxied_column(dictionary_column(x)),
  materialized = function(x) materialize(dictionary_column(x)),
  proxied_materialized = function(x) proxied_column(materialize(dictionary_column(x)))
)

# Calls check(make, old, new, label) for each kind of target, with four old and four new values.
for_each_target <- function(check) {
  families <- list(
    list(numeric_makers, c(1, NA, 3, 4), c(10, 20, NA, 40)),
    list(integer_makers, c(1L, NA, 3L, 4L), c(10L, 20L, NA, 40L)),
    list(string_makers, c("a", "", "c", "a"), c("w", "x", "y", "z"))
  )
  for (family in families) {
    for (name in names(family[[1]])) {
      old <- family[[2]]
      check(function() family[[1]][[name]](old), old, family[[3]], paste(typeof(old), name))
    }
  }
}

# Also asks for what a column caches about itself.
expect_column <- function(x, expected, label) {
  expect_values(x, expected, label)
  bare <- with_attributes(.Call(C_quarvel_metadata_view, x), class = NULL)
  summary_of <- function(x) c(anyNA(x), if (is.numeric(x)) sum(x, na.rm = TRUE))
  expect_identical(summary_of(bare), summary_of(expected), label = label)
}

test_that("every kind of column takes scalars and vectors, at some rows or at all", {
  for_each_target(function(make, old, new, label) {
    cases <- list(list(NULL, new), list(NULL, new[1]), list(NULL, new[3]), list(2L, new[1]),
                  list(c(4, 2), new[1]), list(c(2L, 1L, 2L), new[c(3, 2, 1)]), list(3:4, new[3:4]),
                  list(integer(), new[1]))
    for (case in cases) {
      expected <- replace(old, if (is.null(case[[1]])) TRUE else case[[1]], case[[2]])
      data <- frame_around(make)
      kept <- attributes(data[[1]])
      expect_column(patch_slot(data, case[[1]], case[[2]])[[1]], expected, paste("slot of", label))
      expect_identical(attributes(data[[1]]), kept)
      x <- make()
      patch_vector(x, case[[1]], case[[2]])
      expect_column(x, expected, label)
    }
  })
})

test_that("values line up with the rows alike, however the column is held and when it is generated", {
  # Rows of four, in order and not, with as many values as rows or as the column has; the values of
  # a full column go to their own rows only where the rows are fewer.
  cases <- list(list(c(1L, 3L), 1:2), list(c(3L, 1L), 1:2), list(c(1L, 3L), 1:4),
                list(c(3L, 1L), 1:4), list(1:4, 1:4), list(c(3, 1, 4, 2), 1:4))
  lined_up <- function(new, case) {
    values <- new[case[[2]]]
    list(rows = case[[1]], values = values,
         picked = if (length(values) == length(case[[1]])) values else values[case[[1]]])
  }
  for_each_target(function(make, old, new, label) {
    for (case in cases) {
      this <- lined_up(new, case)
      expected <- replace(old, this$rows, this$picked)
      where <- paste(label, deparse1(case))
      expect_column(patch_slot(frame_around(make), this$rows, this$values)[[1]], expected, paste("slot of", where))
      patch_vector(x <- make(), this$rows, this$values)
      expect_column(x, expected, where)
    }
  })

  generators <- list(
    byte = function(rows, values) .Call(C_quarvel_generate_numeric, values, rows, 4, 0L, 0L, list(label = "new")),
    double = function(rows, values) .Call(C_quarvel_generate_numeric, values, rows, 4, 4L, 0L, list(label = "new")),
    character = function(rows, values) .Call(C_quarvel_generate_character, values, rows, 4, NULL, list(label = "new"))
  )
  for (name in names(generators)) {
    numbers <- name != "character"
    new <- if (numbers) c(10, 20, NA, 40) else c("w", "x", "y", "z")
    for (case in cases) {
      this <- lined_up(new, case)
      expected <- replace(if (numbers) rep(NA_real_, 4) else rep("", 4), this$rows, this$picked)
      expect_values(generators[[name]](this$rows, this$values), expected, label = paste(name, deparse1(case)))
    }
  }
})

test_that("aliases, cheap copies and twin slots each see what they should", {
  for_each_target(function(make, old, new, label) {
    expected <- replace(old, 2, new[2])
    data <- frame_around(make)
    alias <- data[[1]]
    .Call(C_quarvel_append_data_column, data, "twin", alias)
    twin <- column_info(data, 2L)$handle
    patch_slot(data, 2L, new[2])
    expect_column(alias, old, label)
    expect_column(data[[1]], expected, label)
    expect_column(data[[2]], old, label)
    expect_identical(column_info(data, 2L)$handle, twin)

    data <- frame_around(make)
    copy <- proxied_column(data[[1]])
    patch_slot(data, 2L, new[2])
    expect_column(copy, old, label)
    copy <- proxied_column(data[[1]])
    patch_vector(data[[1]], 1L, new[1])
    expect_column(copy, expected, label)
  })
})

test_that("a replacement through one of two slots that hold one column leaves the other, on every road", {
  stata_double <- function(x) {
    with_attributes(x, stata.storage = "double", class = c("dta_numeric", "dta_double", "vctrs_vctr", "double"))
  }
  forms <- list(
    plain = function() stata_double(c(1, 2, 3)),
    compact = function() dta_column(c(1, 2, 3)),
    frozen = function() frozen_column(dta_column(c(1, 2, 3))),
    owned = function() dta_column(c(1, 2, 3), "double"),
    materialised = function() materialize(dta_column(c(1, 2, 3)))
  )
  # Each road with the forms that it takes; it declines the others, and R code does the work:
  # replace_where() takes compact cells alone, and the scalar road no frame with a materialised
  # column, nor a plain column but for all its rows while the plain pins hold (below).
  roads <- list(
    values = list(function(data) replace_values(data, "x", 9, rows = 1L), names(forms)),
    where = list(function(data) replace_where(data, "x", "==", 1, 9), c("compact", "frozen")),
    scalar = list(function(data) .Call(C_quarvel_patch_scalar, data, "x", 1L, 9, TRUE),
                  c("compact", "frozen", "owned")),
    all_rows = list(function(data) .Call(C_quarvel_patch_scalar, data, "x", NULL, 9, TRUE),
                    c("compact", "frozen", "owned"))
  )
  for (road in names(roads)) {
    for (form in roads[[road]][[2]]) {
      label <- paste(road, form)
      d <- list(x = forms[[form]]())
      class(d) <- "data.frame"
      attr(d, "row.names") <- .set_row_names(3L)
      d$y <- d$x
      data <- as_reference(d)
      expect_false(is.null(roads[[road]][[1]](data)), label = label)
      written <- if (road == "all_rows") c(9, 9, 9) else c(9, 2, 3)
      expect_values(.subset2(data, "x"), written, label = label)
      expect_values(.subset2(data, "y"), c(1, 2, 3), label = label)
      expect_values(.subset2(d, "x"), c(1, 2, 3), label = label)
      expect_values(.subset2(d, "y"), c(1, 2, 3), label = label)
    }
  }

  # The scalar road takes a plain column too, for all its rows, while the plain pins hold.
  with_gates("open", {
    pinned_guards()
    classes <- c("dta_numeric", "dta_double", "vctrs_vctr", "double")
    d <- data.frame(x = 1:3 + 0)
    d$x <- structure(d$x, stata.storage = "double", class = classes)
    d$y <- d$x
    data <- as_reference(d)
    expect_false(is.null(.Call(C_quarvel_patch_scalar, data, "x", NULL, 9, TRUE)))
    expect_values(.subset2(data, "x"), c(9, 9, 9))
    expect_values(.subset2(data, "y"), c(1, 2, 3))
    expect_values(.subset2(d, "x"), c(1, 2, 3))
  })

  # Once the two slots hold two columns, each is its own and is written in place.
  for (form in c("compact", "owned")) {
    data <- reference_frame(x = forms[[form]]())
    .Call(C_quarvel_append_data_column, data, "y", .subset2(data, 1L))
    replace_values(data, "x", 9, rows = 1L)
    before <- list(x = column_info(data, 1L), y = column_info(data, 2L))
    expect_false(before$x$handle == before$y$handle, label = form)
    replace_values(data, "x", 8, rows = 2L)
    replace_values(data, "y", 7, rows = 3L)
    expect_identical(list(x = column_info(data, 1L), y = column_info(data, 2L)), before, label = form)
    expect_values(.subset2(data, 1L), c(9, 8, 3), label = form)
    expect_values(.subset2(data, 2L), c(1, 2, 7), label = form)
  }
})

test_that("an interrupt or a bad row leaves every kind of column as it was", {
  for_each_target(function(make, old, new, label) {
    data <- frame_around(make)
    for (rows in list(NULL, c(2L, 3L, 2L, 1L))) {
      expect_write_interrupt(patch_slot(data, rows, new))
      expect_write_interrupt(patch_vector(data[[1]], rows, new))
    }
    expect_refusal(patch_slot(data, c(1L, 5L), new[1]), "invalid reference mutation row")
    expect_refusal(patch_vector(data[[1]], 1:2, new[1:3]), "invalid reference replacement plan")
    expect_column(data[[1]], old, label)
    expect_identical(is_dictionary(data[[1]]), is_dictionary(make()), label = label)
  })
})

test_that("values and rows that are the column itself are read before it is written", {
  for_each_target(function(make, old, new, label) {
    x <- make()
    patch_vector(x, c(2L, 3L, 4L, 1L), .Call(C_quarvel_metadata_view, x))
    patch_vector(y <- make(), c(2L, 3L, 4L, 1L), y)
    expect_column(x, old[c(4, 1, 2, 3)], label)
    expect_column(y, old[c(4, 1, 2, 3)], label)
  })

  n <- 3000
  for (make in numeric_makers[c("int", "owned", "plain")]) {
    x <- make(as.double(n:1))
    patch_vector(x, .Call(C_quarvel_mutation_column_view, list(x), 1L)[[1]], 1)
    expect_values(x, rep(1, n))
  }
})

test_that("a private column is written in place, and a shared one is copied once", {
  makers <- c(numeric_makers[c("byte", "legacy", "declared", "owned")], integer = integer_makers)
  for (name in names(makers)) {
    value <- if (startsWith(name, "integer")) 7L else 7
    data <- frame_around(function() makers[[name]](rep(value - 6L, 100)))
    before <- column_info(data)
    expect_named(copied_bytes(patch_slot(data, 5L, value)), "staged_new")
    expect_identical(column_info(data), before)

    expect_identical(copied_bytes(patch_slot(data, 6L, value, NA))[["mutation_target_copy"]], before$bytes)
    expect_false(column_info(data)$backing == before$backing)
    expect_named(copied_bytes(patch_slot(data, 7L, value)), "staged_new")
    expect_named(copied_bytes(patch_slot(data, NULL, value, TRUE)), "staged_new")
  }
  expect_named(before, c("handle_shared", "backing_private", "exposed", "backing", "handle", "depth", "bytes"))
})

test_that("a materialised column is copied by its first replacement only, and then written in place", {
  cases <- list(
    list(numeric_makers$materialized, c(1, NA), 7),
    list(numeric_makers$materialized_proxy, c(1, NA), 7),
    list(string_makers$materialized, c("a", "b"), "z")
  )
  for (case in cases) {
    old <- rep(case[[2]], 50)
    data <- frame_around(function() case[[1]](old))
    label <- deparse1(body(case[[1]]))
    first <- copied_bytes(patch_slot(data, 1L, case[[3]]))
    expect_identical(first[names(first) != "staged_new"], c(owned_capture = column_info(data)$bytes), label = label)
    settled <- column_info(data)
    for (row in 2:4) expect_named(copied_bytes(patch_slot(data, row, case[[3]])), "staged_new", label = label)
    expect_identical(column_info(data), settled, label = label)
    expect_values(data[[1]], replace(old, 1:4, case[[3]]), label = label)
  }
})

test_that("large replacements cross batches and keep the missing count", {
  n <- 40000
  old <- rep_len(c(1, NA, 3), n)
  rows <- c(seq(n, 1, by = -2), seq(2, n, by = 3))
  for (make in numeric_makers[c("byte", "float", "materialized", "declared")]) {
    for (values in list(rep_len(5:9, length(rows)), compact_column(rep_len(c(5, 6, 7), n)))) {
      picked <- values_of(values)[if (length(values) == n) rows else TRUE]
      data <- frame_around(function() make(old))
      expect_column(patch_slot(data, rows, values)[[1]], replace(old, rows, picked), "slot")
      if (is_owned(x <- make(old))) next
      expect_identical(copied_bytes(patch_vector(x, rows, values))[["old_journal"]],
                       length(rows) * column_info(list(x))$bytes / n)
      expect_column(x, replace(old, rows, picked), "vector")
    }
  }
})

test_that("a value that does not fit is refused before anything is written", {
  advice <- function(from, to) sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", from, to)
  too_large <- "No Stata numeric storage can represent `x`"
  materialized <- function(storage) function(x) materialize(dta_column(x, storage))
  cases <- list(
    list(numeric_makers$byte, 101, advice("byte", "int")),
    list(numeric_makers$frozen, NaN, NOT_FINITE),
    list(numeric_makers$legacy, tagged("a"), "this legacy compact column cannot store extended missing values"),
    list(materialized("byte"), 1000, advice("byte", "int")),
    list(materialized("byte"), 1.5, advice("byte", "float")),
    list(materialized("long"), 1.5, advice("long", "double")),
    list(materialized("float"), 1e300, advice("float", "double")),
    list(materialized("int"), 1e308, too_large),
    list(materialized("int"), Inf, NOT_FINITE),
    list(numeric_makers$declared, 1e308, too_large),
    list(numeric_makers$declared, c(1e308, NaN), NOT_FINITE),
    list(numeric_makers$plain, "1", "replacement storage does not match its target")
  )
  for (case in cases) {
    data <- frame_around(function() case[[1]](c(1, 2, NA)))
    values <- tail(c(9L, 9L, case[[2]]), 3)
    expect_refusal(patch_slot(data, NULL, values), case[[3]])
    expect_refusal(patch_slot(data, 3:1, values), case[[3]])
    if (!is_owned(data[[1]])) expect_refusal(patch_vector(data[[1]], NULL, values), case[[3]])
    expect_column(data[[1]], c(1, 2, NA), case[[3]])
  }
  for (rows in list(0L, NA_integer_, 1.5, NaN, 2^52 + 2)) {
    expect_refusal(patch_slot(data, rows, 1), "invalid reference mutation row")
  }
  expect_refusal(patch_slot(data, TRUE, 1), "invalid reference replacement plan")
  expect_refusal(patch_slot(reference_frame(x = "a"), TRUE, "b"), "invalid reference mutation row plan")
  expect_refusal(patch_slot(reference_frame(x = list(1)), 1L, list(2)), "unsupported reference replacement storage")
  expect_refusal(.Call(C_quarvel_patch_slot, data, 2L, NULL, 1, FALSE), "invalid physical mutation target")
})

test_that("a refusal names a storage that holds the values unrounded, or says that none does", {
  advice <- function(from, to) sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", from, to)
  too_large <- "No Stata numeric storage can represent `x`"
  fused <- function(storage, value) {
    x <- dta_column(c(1, 2), storage)
    .Call(C_quarvel_fused_compare_patch, x, 4L, x, NULL, c(0, 0), NULL, c(value, 0), 0L)
  }
  generated <- function(storage, value) {
    .Call(C_quarvel_generate_numeric, c(1, value), NULL, 2, STORAGE_CODES[storage], 0L, list())
  }
  patched <- function(make) function(storage, value) {
    patch_slot(frame_around(function() make(dta_column(c(1, 2), storage))), NULL, head(c(value, 1), 2))
  }
  # Float would make 3000000001 into 3e9, and 2147483620 into 2147483648.
  cases <- list(
    list(function(storage, value) compact_column(value, storage), list(
      list("byte", 3000000001, advice("byte", "double")), list("int", -3000000001, advice("int", "double")),
      list("byte", c(1.5, 2147483620), advice("byte", "double")), list("byte", c(1.5, 16777216), advice("byte", "float")),
      list("int", 2^60, advice("int", "double"))
    )),
    list(patched(materialize), list(
      list("byte", 3000000001, advice("byte", "double")), list("int", c(0.5, 2^31), advice("int", "double"))
    )),
    list(patched(identity), list(
      list("byte", 3000000001, advice("byte", "double")), list("int", Inf, NOT_FINITE),
      list("long", 1e308, too_large)
    )),
    list(fused, list(list("byte", NaN, NOT_FINITE), list("int", -Inf, NOT_FINITE), list("long", 1e308, too_large))),
    list(generated, list(list("byte", Inf, NOT_FINITE), list("long", -1e308, too_large)))
  )
  for (route in cases) {
    for (case in route[[2]]) {
      expect_refusal(route[[1]](case[[1]], case[[2]]), case[[3]])
    }
  }
})

test_that("doubles that declare a narrower storage refuse what its cells would", {
  advice <- function(from, to) sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", from, to)
  path <- withr::local_tempfile(fileext = ".dta")
  source <- list2DF(list(
    b = stata_doubles(c(1, 2, NA), "byte"),
    d = structure(c(0, 1, NA), stata.storage = "int", class = c("dta_temporal", "dta_date", "Date")),
    f = stata_doubles(c(1, 2, NA), "float")
  ))
  write_dta(source, path)
  cache <- local_cache(read_dta(path))
  forms <- list(compact = read_dta(path), read = read_dta(path, compact = FALSE),
                cache = read_cache(cache, compact = FALSE), plain = source)
  expect_identical(vapply(forms, function(data) is_owned(.subset2(data, 1)), NA),
                   c(compact = FALSE, read = TRUE, cache = TRUE, plain = FALSE))
  cases <- list(
    list("b", 1000, advice("byte", "int")), list("b", 2.5, advice("byte", "float")),
    list("b", NaN, NOT_FINITE),
    list("b", Inf, NOT_FINITE),
    list("d", 1e6, advice("int", "long")), list("d", 19000.5, advice("int", "float")),
    list("f", 1e39, advice("float", "double"))
  )
  for (form in names(forms)) {
    data <- as_reference(forms[[form]])
    for (case in cases) {
      before <- values_of(.subset2(data, case[[1]]))
      expect_refusal(replace_values(data, case[[1]], case[[2]], 2L), case[[3]])
      expect_refusal(replace_values(data, case[[1]], c(0, case[[2]], 0)), case[[3]])
      if (form == "plain") expect_refusal(patch_vector(.subset2(data, case[[1]]), 3L, case[[2]]), case[[3]])
      expect_values(.subset2(data, case[[1]]), before, label = paste(form, case[[1]], case[[2]]))
    }
    for (value in list("x", list(1))) {
      expect_refusal(replace_values(data, "b", value, 2L), "replacement storage does not match its target")
    }
    if (form == "plain") {
      expect_refusal(patch_vector(.subset2(data, "b"), 2L, "x"), "replacement storage does not match its target")
    }
    replace_values(data, "b", c(tagged("c"), 100), 2:3)
    replace_values(data, "f", 0.1, 1L)
    expect_values(.subset2(data, "b"), c(1, tagged("c"), 100), label = form)
    expect_values(.subset2(data, "f"), c(readBin(writeBin(0.1, raw(), size = 4), 0, size = 4), 2, NA), label = form)
  }
  # A class alone declares the storage too, and an attribute has the last word.
  classed <- frame_around(function() `class<-`(c(1, 2), c("dta_numeric", "dta_int", "vctrs_vctr", "double")))
  expect_refusal(patch_slot(classed, 1L, 40000), advice("int", "long"))
  undeclared <- frame_around(function() with_attributes(owned_column(c(1, 2)), stata.storage = "double",
                                                        class = c("dta_numeric", "dta_byte", "vctrs_vctr", "double")))
  expect_values(patch_slot(undeclared, 1L, 1000)[[1]], c(1000, 2))
})

test_that("the same numbers into the same storage get the same answer on every road, however held", {
  advice <- function(from, to) sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", from, to)
  too_large <- "No Stata numeric storage can represent `x`"
  classes <- function(storage) c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double")
  declaring <- function(x, storage, ...) with_attributes(x, stata.storage = storage, class = classes(storage), ...)
  # Each holds 1, 2, 3 in a byte or double column; `new` is how generate would make it, if it does,
  # and `scalar` says that the scalar path takes the column.
  forms <- list(
    list(storage = "byte", new = 0L, scalar = TRUE, make = function(x) dta_column(x)),
    list(storage = "byte", make = function(x) materialize(dta_column(x))),
    list(storage = "byte", scalar = TRUE, make = function(x) frozen_column(dta_column(x))),
    list(storage = "byte", scalar = TRUE, make = function(x) proxied_column(dta_column(x))),
    list(storage = "byte", make = function(x) declaring(x + 0, "byte")),
    list(storage = "byte", new = 4L, make = function(x) declaring(owned_column(x), "byte")),
    list(storage = "byte", scalar = TRUE,
         make = function(x) with_attributes(dta_column(x, "double"), stata.storage = "byte")),
    list(storage = "double", new = 4L, scalar = TRUE, make = function(x) dta_column(x, "double")),
    list(storage = "double", make = function(x) declaring(x + 0, "double")),
    list(storage = "double", make = function(x) with_attributes(x + 0, stata.storage = "double"))
  )
  frame_of <- function(form) {
    data <- reference_frame(x = c(0, 0, 0))
    .Call(C_quarvel_set_data_column, data, 1L, form$make(c(1, 2, 3)))
    data
  }
  # Each puts `value` at the second row, and gives back the column, or "declined" for R's NULL.
  roads <- list(
    `replace at a row` = function(form, value) .subset2(patch_slot(frame_of(form), 2L, value), 1),
    `replace all` = function(form, value) .subset2(patch_slot(frame_of(form), NULL, c(1, value, 3)), 1),
    `generic patch` = function(form, value) {
      x <- .subset2(frame_of(form), 1)
      patch_vector(x, 2L, value)
      x
    },
    `checked scalar` = function(form, value) {
      data <- .Call(C_quarvel_patch_scalar, frame_of(form), 1L, 2L, value, TRUE)
      if (is.null(data)) "declined" else .subset2(data, 1)
    },
    generate = function(form, value) {
      attributes <- list(label = "new")
      if (form$new == 4L) attributes <- list(stata.storage = form$storage, class = classes(form$storage))
      .Call(C_quarvel_generate_numeric, c(1, value, 3), NULL, 3, form$new, 0L, attributes)
    }
  )
  cases <- list(
    list(100, byte = 100, double = 100), list(tagged("a"), byte = tagged("a"), double = tagged("a")),
    list(1.5, byte = advice("byte", "float"), double = 1.5), list(1000, byte = advice("byte", "int"), double = 1000),
    list(NaN, byte = NOT_FINITE, double = NOT_FINITE), list(-Inf, byte = NOT_FINITE, double = NOT_FINITE),
    list(8e307, byte = advice("byte", "double"), double = 8e307), list(9e307, byte = too_large, double = too_large)
  )
  for (form in forms) {
    for (road in names(roads)) {
      if (road == "checked scalar" && is.null(form$scalar) || road == "generate" && is.null(form$new)) next
      for (case in cases) {
        expected <- case[[form$storage]]
        if (road == "checked scalar" && is.character(expected)) expected <- "declined"
        label <- paste(road, deparse1(body(form$make)), format(case[[1]]))
        result <- tryCatch(roads[[road]](form, case[[1]]), error = conditionMessage)
        if (is.character(expected)) {
          expect_identical(result, expected, label = label)
        } else {
          expect_values(result, c(1, expected, 3), label = label)
        }
      }
    }
  }
})

test_that("integers and logicals go into a double column as R would coerce them, on every road", {
  classes <- c("dta_numeric", "dta_double", "vctrs_vctr", "double")
  # Each holds 1, 2, 3 as doubles.
  forms <- list(
    plain = function() c(1, 2, 3) + 0,
    dta_double = function() with_attributes(c(1, 2, 3) + 0, stata.storage = "double", class = classes),
    declared = function() with_attributes(c(1, 2, 3) + 0, stata.storage = "double"),
    owned = function() dta_column(c(1, 2, 3), "double"),
    owned_plain = function() owned_column(c(1, 2, 3) + 0),
    classed = function() `class<-`(c(1, 2, 3) + 0, "other")
  )
  roads <- list(
    slot = function(make, rows, values) .subset2(patch_slot(frame_around(make), rows, values), 1),
    vector = function(make, rows, values) {
      x <- make()
      patch_vector(x, rows, values)
      x
    }
  )
  cases <- list(list(2L, 5L), list(2L, TRUE), list(2L, NA_integer_), list(2L, NA),
                list(NULL, c(-5L, NA, 7L)), list(c(3L, 1L), c(TRUE, NA)), list(NULL, FALSE))
  coerced <- function(x, rows, values) {
    x[if (is.null(rows)) TRUE else rows] <- values
    x
  }
  for (case in cases) {
    rows <- case[[1]]
    values <- case[[2]]
    for (form in names(forms)) {
      for (road in names(roads)) {
        label <- paste(road, form, deparse1(case))
        result <- roads[[road]](forms[[form]], rows, values)
        expect_bits(values_of(result), coerced(c(1, 2, 3), rows, values), label = label)
      }
    }
    for (attributes in list(list(label = "new"), list(stata.storage = "double", class = classes))) {
      generated <- .Call(C_quarvel_generate_numeric, values, rows, 3, STORAGE_CODES[["double"]], 0L, attributes)
      expect_bits(values_of(generated), coerced(rep(NA_real_, 3), rows, values), label = paste("generate", deparse1(case)))
    }
  }
})

test_that("cells scattered on threads keep the column's count of missing values", {
  withr::local_seed(1)
  n <- 600000
  rows <- sample.int(n, 300000)
  old <- replace(rep(1, n), rows[c(1, 150000, 300000)], NA)
  data <- frame_around(function() dta_column(old))
  patch_slot(data, rows, rep(2, length(rows)))
  expect_false(anyNA(.subset2(data, 1)))
  patch_slot(data, rows, replace(rep(2, length(rows)), 299999, tagged("c")))
  expect_true(anyNA(.subset2(data, 1)))
  expect_values(.subset2(data, 1), replace(replace(old, rows, 2), rows[299999], tagged("c")))
})

test_that("numbers become what their storage would give back", {
  single <- readBin(writeBin(0.1, raw(), size = 4), 0, size = 4)
  for (make in list(identity, materialize)) {
    for (rows in list(NULL, 1:2)) {
      data <- frame_around(function() make(dta_column(c(1, 2), "float")))
      expect_values(patch_slot(data, rows, c(0.1, tagged("b")))[[1]], c(single, tagged("b")))
    }
  }
  dates <- frame_around(function() compact_column(c(0, 1), "int", "date"))
  expect_values(patch_slot(dates, 2L, 29087)[[1]], c(-3653, 29087))
  expect_error(patch_slot(dates, 2L, 29088), "Stata int storage")
})

test_that("strings keep to their declared width, and NA becomes the empty string", {
  misfit <- "Replacement values do not fit their declared Stata string storage"
  for (make in string_makers) {
    data <- frame_around(function() with_attributes(proxied_column(make(c("a", "b"))), stata.string.storage = "str3"))
    for (rows in list(NULL, 2:1)) {
      expect_refusal(patch_slot(data, rows, c("ok", "\u00e9\u00e9")), misfit)
      expect_refusal(patch_vector(data[[1]], rows, c("ok", "\u00e9\u00e9")), misfit)
    }
    expect_refusal(patch_slot(data, integer(), "long"), misfit)
    expect_values(data[[1]], c("a", "b"))
    expect_values(patch_slot(data, NULL, c(NA, "\u00e9a"))[[1]], c("", "\u00e9a"))
    expect_values(patch_slot(data, 2L, dictionary_column(c("unselected", "d")))[[1]], c("", "d"))
  }
})

test_that("a patched dictionary column can still be copied and patched", {
  x <- dictionary_column(c("a", "b"))
  patch_vector(x, 1L, "c")
  copy <- proxied_column(x)
  with_gctorture(patch_vector(x, 2L, "d"))
  expect_values(copy, c("c", "b"))
  expect_values(x, c("c", "d"))
})

test_that("a foreign ALTREP column is replaced by an ordinary one, and never patched", {
  data <- frame_around(function() 1:100)
  expect_refusal(patch_vector(data[[1]], 1L, 0L), "generic ALTREP targets must be detached before replacement")
  expect_identical(patch_slot(data, 1:2, 8:9)[[1]], c(8:9, 3:100))
  expect_false(.Call(C_quarvel_is_altrep, data[[1]]))
})

test_that("R's own wrapper over a shared vector is replaced at some rows or all, and the vector left alone", {
  dta_double <- c("dta_numeric", "dta_double", "vctrs_vctr", "double")
  cases <- list(list(function() as.double(1:100), 5, NULL), list(function() as.double(1:100), 5, dta_double),
                list(function() 1:100 + 0L, 5L, NULL), list(function() as.character(1:100), "5", NULL))
  for (case in cases) {
    for (rows in list(1L, c(3, 1), NULL)) {
      shared <- case[[1]]()
      wrapper <- with_attributes(.Internal(wrap_meta(shared, NA_integer_, 0L)), label = "Age", class = case[[3]])
      data <- frame_around(function() wrapper)
      label <- paste(typeof(shared), deparse1(case[[3]]), deparse1(rows))
      expect_true(.Call(C_quarvel_is_altrep, data[[1]]), label = label)
      patch_slot(data, rows, case[[2]])
      expect_values(data[[1]], replace(shared, if (is.null(rows)) TRUE else rows, case[[2]]), label = label)
      expect_identical(attr(data[[1]], "label"), "Age", label = label)
      expect_values(wrapper, shared, label = label)
      expect_identical(shared, case[[1]](), label = label)
    }
  }
})

test_that("R's own TRUE is never written", {
  expect_refusal(patch_vector(identical(1, 1), 1L, FALSE), "unsupported reference replacement storage")
  expect_values(patch_slot(frame_around(function() identical(1, 1)), 1L, FALSE)[[1]], FALSE)
  expect_identical(as.integer(identical(1, 1)), 1L)
})

test_that("R code that changes the column during a replacement stops it", {
  for_each_target(function(make, old, new, label) {
    data <- frame_around(make)
    original <- data[[1]]
    swap <- function() .Call(C_quarvel_set_data_column, data, 1L, old)
    expect_refusal(patch_slot(data, .Call(C_quarvel_callback_integer, c(1L, 2L), swap), new[1]), CHANGED)
    expect_column(original, old, label)
  })

  data <- reference_frame(x = dta_column(c(1, 2)))
  .Call(C_quarvel_probe_precommit_hook, function() materialize(data[[1]]))
  patch_slot(data, integer(), 9)
  expect_refusal(patch_slot(data, 1L, 9), CHANGED)
  expect_values(patch_slot(data, NULL, 8)[[1]], c(8, 8))

  data <- reference_frame(x = dta_column(c(1, 2)))
  .Call(C_quarvel_probe_precommit_hook, function() late_alias <<- data[[1]])
  late_alias <- NULL
  expect_values(patch_slot(data, 1L, 9)[[1]], c(9, 2))
  expect_values(late_alias, c(1, 2))
})

test_that("a patch is undone even if a handler materialises the column first", {
  for (make in numeric_makers[c("byte", "proxied")]) {
    x <- make(c(1, 2))
    patch_vector(x, 1L, 3)
    expect_write_interrupt(withCallingHandlers(patch_vector(x, 2L, NA), interrupt = function(i) materialize(x)))
    expect_column(x, c(3, 2), "column")
  }
})

test_that("fit probes answer for what they can judge", {
  fits <- function(values, storage, rows = NULL) {
    .Call(C_quarvel_replacement_fits, values, rows, TRUE, STORAGE_CODES[storage])
  }
  expect_true(fits(c(-127, 100, NA, tagged("z")), "byte"))
  expect_true(fits(c(1000, 1), "byte", 2L))
  expect_true(fits(dta_column(c(0.5, NA), "float"), "float"))
  for (case in list(list(101L, "byte"), list(0.5, "long"), list(0.1, "float"), list(NaN, "double"),
                    list(c(rep(1, 5000), 1e308), "double"))) {
    expect_false(fits(case[[1]], case[[2]]))
  }
  for (values in list("1", factor(1), matrix(1))) expect_null(fits(values, "byte"))
  expect_null(fits(1, "quad"))
  expect_refusal(fits(c(1000, 1), "byte", c(1L, 3L)), "invalid reference mutation row")
  # Values of the column's length at these rows fit where a replacement of them takes them.
  for (case in list(list(c(1000, 1), 2L), list(c(1000, 1), c(2L, 2L)), list(c(1, 1000), 2:1),
                    list(c(1000, 1, 1), 3:2), list(101, integer()), list(1, integer()))) {
    x <- dta_column(rep(1, length(case[[1]])))
    replaced <- tryCatch(is.logical(patch_vector(x, case[[2]], case[[1]])), error = function(e) FALSE)
    expect_identical(fits(case[[1]], "byte", case[[2]]), replaced, label = deparse1(case))
  }

  string_fits <- function(x, width, bytes = FALSE) .Call(C_quarvel_string_fits, x, width, bytes)
  latin <- iconv("\u00e9", "UTF-8", "latin1")
  bytes <- `Encoding<-`(latin, "bytes")
  expect_identical(
    c(string_fits(latin, 2), string_fits(latin, 1), string_fits(bytes, 1, TRUE), string_fits(bytes, 9),
      string_fits(NA_character_, 9), string_fits(character(), 0), string_fits(1, 9)),
    c(TRUE, FALSE, TRUE, FALSE, FALSE, TRUE)
  )
})

test_that("the scalar path writes what is plainly simple and declines the rest", {
  plain <- with_attributes(c(1, 2) + 0, class = class(dta_column(1, "double")))
  data <- reference_frame(b = dta_column(c(1, 2)), d = dta_column(c(1, 2), "double"), plain = plain,
                          bare = c(1, 2))
  patch <- function(variable, rows, value, check_fit = TRUE) {
    .Call(C_quarvel_patch_scalar, data, variable, rows, value, check_fit)
  }
  declined <- list(list("b", 1L, 101), list("b", 3L, 1), list("b", TRUE, 1), list("b", 1:2, 1),
                   list("b", 1L, c(1, 2)), list("absent", 1L, 1), list(1.5, 1L, 1), list("bare", 1L, 1),
                   list("plain", NULL, 1), list("b", 1L, 1, NA))
  for (arguments in declined) expect_null(do.call(patch, arguments))
  expect_error(patch("b", 1L, 101, FALSE), "Stata byte storage")
  expect_values(patch("b", 2, NA)[["b"]], c(1, NA))
  expect_values(patch(2L, NULL, 0.1)[["d"]], c(0.1, 0.1))
})

test_that("a verb's arguments are read without being evaluated", {
  data <- reference_frame(x = dta_column(c(1, 2)))
  set_values <- function(variable, value, rows = NULL, create = FALSE) {
    .Call(C_quarvel_set_values_fast, data, environment())
  }
  seven <- 7
  set_values("x", seven, 2L)
  expect_null(set_values("x", stop("forced")))
  expect_null(set_values("x", 1, create = TRUE))
  expect_null((function(...) set_values("x", ..1))(1))
  expect_null(set_values("x"))
  expect_values(data[[1]], c(1, 7))

  peek <- function(promote) .Call(C_quarvel_peek_promote, environment())
  delayedAssign("lazy", stop("forced"))
  expect_identical(list(peek(FALSE), peek(NA), peek(1L), peek(), peek(lazy), peek(!TRUE)),
                   list(FALSE, NULL, NULL, NULL, NULL, NULL))
})

# Enough rows for several threads, into a column too short to share among them.
test_that("many scattered rows into a short compact column keep its last values and its missing count", {
  withr::local_seed(1)
  n <- 1000
  rows <- sample.int(n, 3e5, replace = TRUE)
  values <- sample(c(1, 2, NA, tagged("b")), length(rows), replace = TRUE)
  data <- reference_frame(x = dta_column(rep(3, n)))
  replace_values(data, "x", values, rows)
  expect_true(is_compact(.subset2(data, 1)))
  # A count of none would let anyNA() answer without looking.
  expect_true(anyNA(.subset2(data, 1)))
  expect_values(.subset2(data, 1), replace(rep(3, n), rows, values))
  replace_values(data, "x", 4, rows)
  expect_false(anyNA(.subset2(data, 1)))
  expect_values(.subset2(data, 1), rep(4, n))
})

test_that("many scattered rows, which threads write, keep the last value of a repeated row", {
  withr::local_seed(1)
  n <- 6e5
  rows <- sample.int(n, n / 2, replace = TRUE)
  for (values in list(runif(length(rows)), 7)) {
    data <- reference_frame(x = generated_column(0, "double", n = n))
    replace_values(data, "x", values, rows)
    expect_identical(.subset(.subset2(data, 1), TRUE), replace(numeric(n), rows, values))
  }
})
