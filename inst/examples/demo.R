library(quarvel)
cat("quarvel", format(packageVersion("quarvel")), "is loaded.\n")
