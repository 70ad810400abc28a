#include "rag/searcher/doc_meta_store_file.hpp"

#include <array>
#include <string_view>

#include "json/reader.hpp"
#include "json/record_form.hpp"

namespace razuvod::rag::searcher {
namespace {

constexpr auto FILE_FORM = json::record_form<DocMetaStoreFile>(
    {.name = "DocMetaStoreFile"}, json::field("version", &DocMetaStoreFile::version),
    json::field("doc_source_ids", &DocMetaStoreFile::doc_source_ids));

constexpr std::array<std::string_view, 1> MAPS = {"docSourceIds"};

}  // namespace

const json::ReadOptions& DocMetaStoreFile::read_options() {
    static const json::ReadOptions options{.root_maps = MAPS};
    return options;
}

void write_json(json::Writer& writer, const DocMetaStoreFile& file) {
    json::write_record<FILE_FORM>(writer, file);
}

json::ReadResult<DocMetaStoreFile> read_json(const json::Tree& value, json::As<DocMetaStoreFile>) {
    return json::read_record<FILE_FORM>(value);
}

void write_debug(std::string& out, const DocMetaStoreFile& file) {
    json::write_record_debug<FILE_FORM>(out, file);
}

}  // namespace razuvod::rag::searcher
