/*
 * Decides whether a display format is well formed for a numeric or a string variable. The parsers
 * share one habit: each take function removes what it recognises from the front of a view, and the
 * form is accepted only when what is left is exactly what the grammar allows. The form checkers
 * take their view by value, so a failed attempt leaves the caller's text whole for the next one.
 */
#include "core/dta/write/display_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/stata/names.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::uint64_t MAX_DISPLAY_WIDTH = 2045;
constexpr std::size_t MAX_CALENDAR_CHARACTERS = 10;

constexpr std::string_view BINARY_FORMATS[] = {"%8H", "%8L", "%21x", "%16H", "%16L"};
constexpr std::string_view DATETIME_UNITS = "Ccdhmqwy";

// The first that matches is taken, so the order matters.
constexpr std::string_view DATETIME_TOKENS[] = {
    "DAYNAME", "Dayname", "Month", "month", "A.M.", "a.m.", ".sss", "Mon", "mon", "JJJ", "jjj",
    "Day",     "day",     ".ss",   "CC",    "cc",   "YY",   "yy",   "NN",  "nn",  "DD",  "dd",
    "Da",      "da",      "HH",    "Hh",    "hH",   "hh",   "MM",   "mm",  "SS",  "ss",  "AM",
    "am",      "WW",      "ww",    ".s",    "C",    "c",    "Y",    "y",   "M",   "m",   "N",
    "n",       "J",       "j",     "D",     "d",    "W",    "w",    "q",   "h",   " ",   "+",
    ",",       "-",       ".",     "/",     ":",    "\\",   "_"};

// Removes `prefix` if the text starts with it.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t number = 0;
  // For an unsigned number from_chars takes no sign. Empty text, a non-digit at the front or an
  // overflow gives nullopt and leaves the text as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return number;
}

std::optional<std::uint64_t> take_width(std::string_view& text) {
  const auto width = take_number(text);
  // An empty optional compares less than any number, so a failed parse is refused here too. Widths
  // 1 and 2045 pass; 0 and 2046 do not.
  return width >= 1U && width <= MAX_DISPLAY_WIDTH ? width : std::nullopt;
}

bool take_datetime_item(std::string_view& body) {
  if (take(body, "!")) {
    // The character after "!" is literal and is taken whole, even when it has several bytes. A "!"
    // at the end is refused.
    return !body.empty() && take(body, body.substr(0, support::first_character(body).length));
  }
  return std::ranges::any_of(DATETIME_TOKENS, [&](auto token) { return take(body, token); });
}

bool is_valid_datetime_format_body(std::string_view body) {
  // Each accepted item removes at least one byte, so the loop ends. An empty body is valid, which
  // lets a bare "%d" or "%tc" pass.
  while (!body.empty()) {
    if (!take_datetime_item(body)) return false;
  }
  return true;
}

bool is_business_calendar_form(std::string_view form) {
  // Without a colon the whole form is the calendar name and the body is empty. "mycal:CCYY" splits
  // into "mycal" and ":CCYY".
  const std::string_view calendar = form.substr(0, form.find(':'));
  // The colon passes as a separator.
  return stata::is_valid_stata_name(calendar, MAX_CALENDAR_CHARACTERS) &&
         is_valid_datetime_format_body(form.substr(calendar.size()));
}

bool is_datetime_form(std::string_view form) {
  if (take(form, "d")) return is_valid_datetime_format_body(form);
  // Must be tried before "t", as "b" is not among the units and would be refused there.
  if (take(form, "tb")) return is_business_calendar_form(form);
  if (!take(form, "t") || form.empty()) return false;
  // "g" is valid only by itself, while a unit may have a body: "cCCYY" is unit "c" with "CC" and
  // "YY".
  return form == "g" || (DATETIME_UNITS.find(form.front()) != std::string_view::npos &&
                         is_valid_datetime_format_body(form.substr(1)));
}

bool is_number_form(std::string_view form) {
  const auto width = take_width(form);
  if (!width || !(take(form, ".") || take(form, ","))) return false;
  const auto decimals = take_number(form);
  // "9.2f" passes, but "5.5f" does not, since the decimals must be fewer than the width.
  return decimals && *decimals < *width &&
         (form == "e" || form == "f" || form == "g" || form == "fc" || form == "gc");
}

bool is_string_form(std::string_view form) { return take_width(form) && form == "s"; }

}  // namespace

bool is_valid_display_format(stata::DtaStorageType storage, std::string_view format) {
  // These are matched whole, so none of them may carry the "-" that is allowed below.
  if (std::ranges::count(BINARY_FORMATS, format) != 0) return storage.is_numeric();
  if (!take(format, "%")) return false;
  take(format, "-");
  if (!storage.is_numeric()) return is_string_form(format);
  return is_number_form(format) || is_datetime_form(format);
}

}  // namespace quarvel::dta
