// Digests of whole files, by which a profile names the files that it was taken from.
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "native/guards/routines.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

// The standard parameters of 64-bit FNV-1a; with others, digests could not be compared with
// earlier ones.
constexpr std::uint64_t FNV_OFFSET_BASIS = 0xCBF29CE484222325;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3;
constexpr std::size_t BLOCK_BYTES = 65'536;

// Through a stream, because the path may name a pipe or a device.
std::optional<std::uint64_t> fnv1a_of_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;

  std::array<std::uint8_t, BLOCK_BYTES> block;
  std::uint64_t digest = FNV_OFFSET_BASIS;
  // A short read ends the loop. A file of 70,000 bytes takes reads of 65,536 and 4,464; one of
  // exactly 65,536 takes a second read of 0. An empty file has the offset basis as its digest.
  for (std::size_t count = BLOCK_BYTES; count == BLOCK_BYTES;) {
    count = std::fread(block.data(), 1, BLOCK_BYTES, file);
    for (const auto byte : std::span(block).first(count)) digest = (digest ^ byte) * FNV_PRIME;
  }

  // ferror has to be asked before fclose ends the stream, and the file is closed even after a
  // failed read.
  const bool was_read = std::ferror(file) == 0;
  const bool was_closed = std::fclose(file) == 0;
  return was_read && was_closed ? std::optional(digest) : std::nullopt;
}

SEXP fingerprint_of(SEXP path) {
  const auto digest = path == NA_STRING ? std::nullopt : fnv1a_of_file(CHAR(path));
  if (!digest) return NA_STRING;
  // Eight bytes give 16 hex digits, and one more char holds the terminator; zero padding keeps the
  // length fixed.
  char digits[2 * sizeof(*digest) + 1];
  std::snprintf(digits, sizeof(digits), "%016" PRIx64, *digest);
  return Rf_mkChar(digits);
}

}  // namespace

// The digests keep the order of the paths, with NA where a path is NA or its file cannot be read.
SEXP C_quarvel_profile_file_fingerprints(SEXP paths) {
  if (TYPEOF(paths) != STRSXP) return R_NilValue;
  r_support::Protect protect;
  SEXP digests = protect(Rf_allocVector(STRSXP, XLENGTH(paths)));
  for (R_xlen_t i = 0; i < XLENGTH(digests); ++i) {
    SET_STRING_ELT(digests, i, fingerprint_of(STRING_ELT(paths, i)));
  }
  return protect.release(digests);
}

}  // namespace quarvel::guards
