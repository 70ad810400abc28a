/*
 * Ties the record to its JSON form: one table of fields drives writing, reading and debug text, so
 * a field added there reaches all three.
 */
#include "rag/searcher/doc_meta_store_file.hpp"

#include <array>
#include <string_view>

#include "json/reader.hpp"
#include "json/record_form.hpp"

namespace razuvod::rag::searcher {
namespace {

constexpr auto DOC_META_FILE_FORM = json::record_form<DocMetaStoreFile>(
    {.name = "DocMetaStoreFile"}, json::field("version", &DocMetaStoreFile::version),
    json::field("doc_source_ids", &DocMetaStoreFile::doc_source_ids));

// Gives the key as it is spelled in the file, unlike the table above, which uses the member's
// spelling.
constexpr std::array<std::string_view, 1> DOC_META_MAPS = {"docSourceIds"};

}  // namespace

const json::ReadOptions& DocMetaStoreFile::read_options() {
    // Static because callers receive a reference that has to outlive this call.
    static const json::ReadOptions options{.root_maps = DOC_META_MAPS};
    return options;
}

void write_json(json::Writer& writer, const DocMetaStoreFile& file) {
    json::write_record<DOC_META_FILE_FORM>(writer, file);
}

json::ReadResult<DocMetaStoreFile> read_json(const json::Tree& value, json::As<DocMetaStoreFile>) {
    return json::read_record<DOC_META_FILE_FORM>(value);
}

void write_debug(std::string& out, const DocMetaStoreFile& file) {
    json::write_record_debug<DOC_META_FILE_FORM>(out, file);
}

}  // namespace razuvod::rag::searcher
