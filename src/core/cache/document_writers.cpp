/*
 * Turns documents into JSON, piece by piece, through one DocumentWriter that feeds a text sink.
 * The serialize functions pass the caller's sink straight on, without a size limit or a UTF-8
 * check. The render functions collect the pieces in a string and apply both, while
 * count_field_document only adds up their lengths under the same limit. Since all of them share
 * the writer, a field or checksums document has the same bytes whichever way it leaves. The order
 * of the member() calls is therefore part of the format: moving one changes the bytes, and so
 * their hash.
 */
#include "core/cache/document_writers.h"

#include <concepts>
#include <map>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/memory.h"
#include "core/support/utf8.h"

namespace quarvel::cache {
namespace {

// One overload of write() for each type that a document holds.
class DocumentWriter {
 public:
  explicit DocumentWriter(support::TextSink sink) : json_(sink) {}

  void write(const DatasetDocument& dataset) { write(dataset, dataset.output_container); }

  // The container is a parameter of its own so that serialize_dataset_content can pass nothing in
  // its place without copying the dataset.
  void write(const DatasetDocument& dataset, const std::optional<std::string>& output_container) {
    json_.begin_object();
    member("version", dataset.version);
    member("output_container", output_container);
    member_unless_empty("label", dataset.label);
    member_unless_empty("notes", dataset.notes);
    member_unless_empty("characteristics", dataset.characteristics);
    member_unless_empty("value_labels", dataset.value_labels);
    json_.end_object();
  }

  void write(const ArrowFieldProfile& field) {
    json_.begin_object();
    member("version", field.version);
    member_unless_empty("label", field.label);
    member_unless_empty("format", field.format);
    member_unless_empty("notes", field.notes);
    member_unless_empty("characteristics", field.characteristics);
    member("storage", field.storage);
    member("string_storage", field.string_storage);
    member("value_labels", field.value_labels);
    member("missing", field.missing);
    member("missing_release", field.missing_release);
    member("r", field.r);
    json_.end_object();
  }

  void write(const ChecksumsDocument& checksums) {
    json_.begin_object();
    member("version", checksums.version);
    member("algorithm", checksums.algorithm);
    // Written even when empty, as an empty array, whereas empty dictionaries leave no member
    // behind.
    member("batches", checksums.batches);
    member_unless_empty("dictionaries", checksums.dictionaries);
    json_.end_object();
  }

 private:
  void write(const BatchChecksums& batch) {
    json_.begin_object();
    member("columns", batch.columns);
    json_.end_object();
  }

  void write(const ArrowRSemantics& r) {
    json_.begin_object();
    member("class", r.class_name);
    member("ordered", r.ordered);
    member("tz", r.tz);
    member("units", r.units);
    json_.end_object();
  }

  void write(const ArrowValueLabelEntry& entry) {
    json_.begin_object();
    // An absent value leaves no key, so an entry that passed value_label_entry_fault gets either
    // "value" or "tag", not both. The tag is stored by its name and not by its number.
    member("value", entry.value);
    if (entry.tag) member("tag", stata::missing_value_name(*entry.tag));
    member("label", entry.label);
    json_.end_object();
  }

  void write(const stata::DtaNote& note) {
    json_.begin_object();
    member("number", note.number);
    member("text", note.text);
    json_.end_object();
  }

  void write(const stata::DtaCharacteristic& characteristic) {
    json_.begin_object();
    member("name", characteristic.name);
    member("value", characteristic.value);
    json_.end_object();
  }

  void write(const std::string& text) { json_.string(text); }
  // A bool also satisfies std::integral, but a plain overload wins over a template, so flags do
  // not become numbers. Pass text as std::string: a string literal would convert to bool and land
  // here.
  void write(bool flag) { json_.boolean(flag); }
  void write(std::integral auto number) { json_.integer(number); }
  void write(stata::NumericKind storage) { json_.string(stata::storage_name(storage)); }
  void write(MissingEncoding encoding) { json_.string(missing_encoding_name(encoding)); }

  template <class Element>
  void write(const std::vector<Element>& list) {
    json_.begin_array();
    for (const Element& element : list) write(element);
    json_.end_array();
  }

  // std::map iterates in key order, so the output does not depend on the order of insertion. An
  // empty value within the map still gets its key.
  template <class Value>
  void write(const std::map<std::string, Value, std::less<>>& map) {
    json_.begin_object();
    for (const auto& [name, value] : map) member(name, value);
    json_.end_object();
  }

  template <class Value>
  void member(std::string_view name, const Value& value) {
    json_.key(name);
    write(value);
  }

  // Chosen over the general overload for optionals, as the more specialized one. An absent value
  // drops the key as well, so no null is written.
  template <class Value>
  void member(std::string_view name, const std::optional<Value>& value) {
    if (value) member(name, *value);
  }

  template <class Container>
  void member_unless_empty(std::string_view name, const Container& container) {
    if (!container.empty()) member(name, container);
  }

  support::JsonWriter json_;
};

// The limit is tested before each piece is stored, so an oversized document is never built.
template <class Document>
std::string render(const Document& document) {
  std::string json;
  MetadataSizeCounter size;
  // add() comes first because it throws when the piece would pass the limit, and the string then
  // does not grow.
  const auto append = [&](std::string_view piece) {
    size.add(piece.size());
    json += piece;
  };
  // Only a failed allocation is translated here; the footer-limit error from add() passes through
  // unchanged. With 1,000 bytes held, the reported request is 2,000.
  try {
    DocumentWriter(append).write(document);
  } catch (const std::bad_alloc&) {
    // A string that grows asks for about twice what it holds.
    throw support::OutOfMemory(2 * json.size(), "Arrow footer metadata");
  }
  // Checked once over the finished text, which covers names and values alike. This failure is a
  // plain error, not a malformed profile.
  if (!support::is_valid_utf8(json))
    throw ArrowCacheError("JSON serializer produced invalid UTF-8");
  return json;
}

}  // namespace

void serialize_dataset_content(const DatasetDocument& document, support::TextSink sink) {
  DocumentWriter(sink).write(document, std::nullopt);
}

void serialize_field_document(const ArrowFieldProfile& document, support::TextSink sink) {
  DocumentWriter(sink).write(document);
}

void serialize_checksums_document(const ChecksumsDocument& document, support::TextSink sink) {
  DocumentWriter(sink).write(document);
}

std::string render_dataset_json(const DatasetDocument& document) { return render(document); }
std::string render_field_json(const ArrowFieldProfile& document) { return render(document); }

std::string render_checksums_document(const ChecksumsDocument& document) {
  return render(document);
}

// Gives the length that render_field_json would return, without building the text. It does not
// check the UTF-8.
std::uint64_t count_field_document(const ArrowFieldProfile& document) {
  MetadataSizeCounter size;
  serialize_field_document(document, [&](std::string_view piece) { size.add(piece.size()); });
  return size.count();
}

}  // namespace quarvel::cache
