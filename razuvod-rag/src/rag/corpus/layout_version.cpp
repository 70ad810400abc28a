/*
 * Gives the layout version its JSON output, JSON input and debug text, driven by one record form
 * so that the three agree on the fields.
 */
#include "rag/corpus/layout_version.hpp"

#include "json/record_form.hpp"

namespace razuvod::rag::corpus {
namespace {

// The order of the fields counts as well as their names: in the array form, [4,2] reads as schema
// version 4 and ingest version 2.
constexpr auto VERSION_FORM = json::record_form<CorpusLayoutVersion>(
    {.name = "CorpusLayoutVersion"},
    json::field("schema_version", &CorpusLayoutVersion::schema_version),
    json::field("ingest_version", &CorpusLayoutVersion::ingest_version));

}  // namespace

void write_json(json::Writer& writer, const CorpusLayoutVersion& version) {
    json::write_record<VERSION_FORM>(writer, version);
}

json::ReadResult<CorpusLayoutVersion> read_json(const json::Tree& value,
                                                json::As<CorpusLayoutVersion>) {
    return json::read_record<VERSION_FORM>(value);
}

void write_debug(std::string& out, const CorpusLayoutVersion& version) {
    json::write_record_debug<VERSION_FORM>(out, version);
}

}  // namespace razuvod::rag::corpus
