#include "rag/ingest/manifest/manifest.hpp"

#include <array>
#include <string_view>

#include "json/reader.hpp"
#include "json/record_form.hpp"

namespace razuvod::rag::ingest {
namespace {

constexpr auto ENTRY_FORM = json::record_form<Entry>(
    {.name = "Entry", .field_keys = json::RenameRule::SnakeCase},
    json::field("size", &Entry::size), json::field("mtime_ms", &Entry::mtime_ms),
    json::field("doc_ids", &Entry::doc_ids, {}, {.defaulted = true}));

constexpr auto MANIFEST_FORM =
    json::record_form<Manifest>({.name = "Manifest"}, json::field("files", &Manifest::files));

constexpr std::array<std::string_view, 1> MAPS = {"files"};

}  // namespace

const json::ReadOptions& Manifest::read_options() {
    static const json::ReadOptions options{.root_maps = MAPS};
    return options;
}

void write_json(json::Writer& writer, const Entry& entry) {
    json::write_record<ENTRY_FORM>(writer, entry);
}

json::ReadResult<Entry> read_json(const json::Tree& value, json::As<Entry>) {
    return json::read_record<ENTRY_FORM>(value);
}

void write_debug(std::string& out, const Entry& entry) {
    json::write_record_debug<ENTRY_FORM>(out, entry);
}

void write_json(json::Writer& writer, const Manifest& manifest) {
    json::write_record<MANIFEST_FORM>(writer, manifest);
}

json::ReadResult<Manifest> read_json(const json::Tree& value, json::As<Manifest>) {
    return json::read_record<MANIFEST_FORM>(value);
}

void write_debug(std::string& out, const Manifest& manifest) {
    json::write_record_debug<MANIFEST_FORM>(out, manifest);
}

}  // namespace razuvod::rag::ingest
