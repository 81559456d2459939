# routines.txt is the interface that R code is written against: each name with its argument count.
test_that("exactly the agreed routines are registered, and only their symbols reach them", {
  routines <- getDLLRegisteredRoutines("quarvel")$.Call
  registered <- paste(names(routines), vapply(routines, `[[`, 0L, "numParameters"))
  expect_identical(sort(registered, method = "radix"), readLines(test_path("routines.txt")))
  expect_error(.Call("C_quarvel_is_altrep", 1, PACKAGE = "quarvel"), "not available")
})
