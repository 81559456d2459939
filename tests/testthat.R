testthat::test_check("quarvel")
