// Builds .dta files byte by byte, with none of the library's knowledge of the format.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::testing {

// Fills up with NUL bytes and cuts a text that is longer than the width. A text of the full width
// is left without a NUL at its end.
inline std::string padded(std::string text, std::size_t width) {
  text.resize(width);
  return text;
}

// Set `release` and `big_endian` before calling the functions below: they encode at once, and
// bytes() copies their results into the file as they are.
struct FileBuilder {
  struct Variable {
    std::string name;
    std::string type;  // "byte", "str12", "strL" and so on
    std::string format = "%9.0g";
    std::string table = "";
    std::string label = "";
  };

  int release = 118;
  bool big_endian = false;
  std::string label = "";
  std::vector<Variable> variables = {};
  // Goes into the header without being compared with `data`, so a test can make the two disagree.
  std::uint64_t rows = 0;
  // The contents of the sections, made with the functions below.
  std::string characteristics = "";
  std::string data = "";
  std::string strls = "";
  std::string tables = "";

  bool tagged() const { return release >= 117; }
  std::size_t name_width() const { return release >= 118 ? 129 : release >= 110 ? 33 : 9; }

  // Keeps the low `width` bytes, so a negative int, converted to unsigned, comes out in two's
  // complement. For example, -300 in 2 bytes is 0xFED4, stored as D4 FE, or as FE D4 in a
  // big-endian file.
  std::string number(std::uint64_t value, std::size_t width) const {
    std::string bytes;
    for (; bytes.size() < width; value >>= 8) bytes += static_cast<char>(value);
    if (big_endian) std::ranges::reverse(bytes);
    return bytes;
  }
  std::string real(float x) const { return number(std::bit_cast<std::uint32_t>(x), 4); }
  std::string real(double x) const { return number(std::bit_cast<std::uint64_t>(x), 8); }

  // The pointer is 8 bytes in total, split 4 + 4 in release 117, 2 + 6 in 118 and 3 + 5 in 119.
  std::string pointer(std::uint64_t variable, std::uint64_t observation) const {
    const std::size_t width = release == 117 ? 4 : release == 118 ? 2 : 3;
    return number(variable, width) + number(observation, 8 - width);
  }

  // The content starts 20 bytes into the record, or 16 in release 117 with its shorter
  // observation. No NUL is added, so content of type 130 has to bring its own.
  std::string gso(std::uint32_t variable, std::uint64_t observation, const std::string& content,
                  int type = 129) const {
    return "GSO" + number(variable, 4) + number(observation, release == 117 ? 4 : 8) +
           number(type, 1) + number(content.size(), 4) + content;
  }

  // Type 0 with an empty payload is the terminator that legacy_file writes after the
  // characteristics.
  std::string expansion_field(int type, const std::string& payload) const {
    return number(type, 1) + number(payload.size(), release <= 108 ? 2 : 4) + payload;
  }

  std::string characteristic(const std::string& target, const std::string& name,
                             const std::string& value) const {
    const std::string body = padded(target, name_width()) + padded(name, name_width()) + value;
    return tagged() ? "<ch>" + number(body.size(), 4) + body + "</ch>" : expansion_field(1, body);
  }

  // Each entry is a value and the offset of its text.
  std::string table(const std::string& name, const std::vector<std::pair<int, int>>& entries,
                    const std::string& text, std::size_t width = 0) const {
    // Offsets come before values, so the entries {1, 3} and {2, 0} are stored as 3, 0, 1, 2.
    std::string payload = number(entries.size(), 4) + number(text.size(), 4);
    for (const auto& entry : entries) payload += number(entry.second, 4);
    for (const auto& entry : entries) payload += number(entry.first, 4);
    payload += text;
    // The length covers the payload alone, not the name or the 3 filler bytes after it.
    const std::string body = number(payload.size(), 4) +
                             padded(name, width == 0 ? name_width() : width) + "pad" + payload;
    return tagged() ? "<lbl>" + body + "</lbl>" : body;
  }

  std::string bytes() const { return tagged() ? tagged_file() : legacy_file(); }

 private:
  std::string type_code(const std::string& type) const {
    static const std::map<std::string, int> RANKS = {
        {"byte", 0}, {"int", 1}, {"long", 2}, {"float", 3}, {"double", 4}};
    // Has to come before the test for "str", which would hand "L" to std::stoi and throw.
    if (type == "strL") return number(32768, 2);
    if (type.starts_with("str")) {
      // The code is the width itself, raised by 127 up to release 110: str3 is 130 there and 3
      // later.
      return number(std::stoi(type.substr(3)) + (release <= 110 ? 127 : 0), tagged() ? 2 : 1);
    }
    if (release <= 110) return type.substr(0, 1);
    // Tagged codes fall from 65530 for byte to 65526 for double, while the one-byte codes rise
    // from 251 to 255.
    return tagged() ? number(65530 - RANKS.at(type), 2) : number(251 + RANKS.at(type), 1);
  }

  std::size_t label_width() const { return release >= 118 ? 321 : release == 105 ? 32 : 81; }

  // Both layouts write the sections in this order. The names become tags in a tagged file and are
  // dropped in a legacy one.
  std::vector<std::pair<std::string, std::string>> descriptors() const {
    std::string types, names, formats, table_names, labels;
    for (const Variable& variable : variables) {
      types += type_code(variable.type);
      names += padded(variable.name, name_width());
      formats += padded(variable.format, release >= 118 ? 57 : release >= 114 ? 49 : 12);
      table_names += padded(variable.table, name_width());
      labels += padded(variable.label, label_width());
    }
    return {{"variable_types", types},
            {"varnames", names},
            {"sortlist", padded("", (variables.size() + 1) * (release == 119 ? 4 : 2))},
            {"formats", formats},
            {"value_label_names", table_names},
            {"variable_labels", labels}};
  }

  std::string legacy_file() const {
    // With a label field of 81 bytes the header is 10 + 81 + 18 = 109 bytes long. Tests patch
    // fields by these offsets.
    std::string file = number(release, 1) + number(big_endian ? 1 : 2, 1) + "\1?" +
                       number(variables.size(), 2) + number(rows, 4) +
                       padded(label, label_width()) + padded("", 18);
    for (const auto& section : descriptors()) file += section.second;
    // `strls` is left out, as the legacy layout has no section for it.
    return file + characteristics + expansion_field(0, "") + data + tables;
  }

  std::string tagged_file() const {
    const std::string header = "<stata_dta><header><release>" + std::to_string(release) +
                               "</release><byteorder>" + (big_endian ? "MSF" : "LSF") +
                               "</byteorder><K>" +
                               number(variables.size(), release == 119 ? 4 : 2) + "</K><N>" +
                               number(rows, release == 117 ? 4 : 8) + "</N><label>" +
                               number(label.size(), release == 117 ? 1 : 2) + label +
                               "</label><timestamp>\3now</timestamp></header>";
    auto sections = descriptors();
    sections.insert(sections.end(), {{"characteristics", characteristics},
                                     {"data", data},
                                     {"strls", strls},
                                     {"value_labels", tables}});
    // The map takes 5 bytes for `<map>`, 14 * 8 = 112 for its offsets and 6 for `</map>`, 123 in
    // all. The offsets depend on this size, so another section would need 8 bytes more here.
    const std::size_t body_start = header.size() + 123;
    std::string map = number(0, 8) + number(header.size(), 8);
    std::string body;
    for (const auto& [name, content] : sections) {
      map += number(body_start + body.size(), 8);
      body.append("<").append(name + ">" + content + "</" + name + ">");
    }
    // The last two entries are the start of `</stata_dta>` and, 12 bytes later, the end of the
    // file.
    map += number(body_start + body.size(), 8) + number(body_start + body.size() + 12, 8);
    return header + "<map>" + map + "</map>" + body + "</stata_dta>";
  }
};

}  // namespace quarvel::testing
