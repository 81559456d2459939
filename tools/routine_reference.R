# Prints docs/routines.md from the comments of each module's routines.h, which describes the module,
# and of its routines.def, which lists the routines as `ROUTINE(name, arguments...)`. There a comment
# right above a routine describes it, and one that stands alone opens a section: its first sentence
# is the title.
# Sections whose title begins with "Diagnostics" hold what only tests need, and are counted apart.

MODULES <- c(
  io = "Files", columns = "Columns", mutation = "Changing and summarising data", proofs = "Proofs",
  guards = "Guards", fast_paths = "Fast paths"
)

prose <- function(comment) paste(sub("^// ?", "", comment), collapse = " ")
paragraph <- function(text, ...) writeLines(strwrap(text, 100, ...))

section_title <- function(comment) sub("\\. .*", "", prose(comment))

print_section <- function(comment) {
  title <- section_title(comment)
  cat("\n### ", title, "\n\n", sep = "")
  rest <- substring(prose(comment), nchar(title) + 3)
  if (nzchar(rest)) writeLines(c(strwrap(rest, 100), ""))
}

is_routine <- function(lines) startsWith(lines, "ROUTINE(")

print_routines <- function(lines) {
  ends <- !startsWith(lines, "//") & endsWith(lines, ")")
  for (entry in split(lines, cumsum(c(0, ends[-length(ends)])))) {
    is_comment <- startsWith(entry, "//")
    routine <- paste(trimws(entry[!is_comment]), collapse = " ")
    signature <- gsub("SEXP ", "", sub("^ROUTINE\\((\\w+),? ?(.*)\\)$", "\\1(\\2)", routine))
    cat("- `", signature, "`<br>\n", sep = "")
    paragraph(prose(entry[is_comment]), prefix = "  ")
  }
}

cat("# The routines\n\n")
paragraph(paste(
  "Every routine, with its arguments in order. [Calling the library](calling.md) explains the values",
  "that they share. `make docs` writes this page from the headers in `src/native`."
))
counts <- c(routines = 0, diagnostics = 0)
for (module in names(MODULES)) {
  header <- readLines(file.path("src/native", module, "routines.h"))
  cat("\n## ", MODULES[[module]], "\n\n", sep = "")
  paragraph(prose(header[seq_len(match("#pragma once", header) - 1)]))
  body <- readLines(file.path("src/native", module, "routines.def"))
  title <- ""
  for (block in split(body, cumsum(body == ""))) {
    block <- block[block != ""]
    if (any(is_routine(block))) {
      print_routines(block)
      count <- sum(is_routine(block))
      counts <- counts + c(count, if (startsWith(title, "Diagnostics")) count else 0)
    } else if (length(block) > 0 && all(startsWith(block, "//"))) {
      print_section(block)
      title <- section_title(block)
    }
  }
}

cat("\n## Diagnostics\n\n")
paragraph(sprintf(paste(
  "Of the %d routines, %d are diagnostics: counters, switches, hooks, injected failures and probes",
  "that let the tests see into the roads and step into them. Each module lists them under its own",
  "Diagnostics headings, and keeps their state and routines apart from the roads."
), counts[["routines"]], counts[["diagnostics"]]))
