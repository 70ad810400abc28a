/*
 * Writes the ingestion progress event as JSON and describes its type to a catalogue. Writing and
 * describing the event share one record form. The phase is an enumeration with its own pair of
 * functions, which share one name table and the same lower-case rule.
 */
#include "events/ingest_progress_event.hpp"

#include <array>
#include <source_location>
#include <string_view>

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"
#include "json/types/rename_rule.hpp"

namespace razuvod::app::rag {
namespace {

using events::TypeHeader;

constexpr std::string_view RAG_MODULE = "razuvod_lib::rag";

constexpr TypeHeader INGEST_PHASE{"RagIngestPhase", " 取り込みの段階", RAG_MODULE};
// As declared; written in lower case.
constexpr std::array<std::string_view, 5> INGEST_PHASE_NAMES = {"Enumerating", "Extracting",
                                                                "Ingesting", "Done", "Failed"};

json::NamedType define_ingest_phase(json::TypeCatalogue& catalogue) {
    json::NamedType entry = events::define_unit_enum<INGEST_PHASE, INGEST_PHASE_NAMES>(catalogue);
    // The table holds the names as declared. Without this rule the catalogue would describe "Done"
    // where write_json writes "done".
    std::get<json::Enumeration>(entry.body).attributes.rename_all = json::RenameRule::LowerCase;
    return entry;
}

// Fields are named in snake case here and written in camel case, so source_id appears as sourceId.
constexpr auto INGEST_PROGRESS_FORM = json::record_form<RagIngestProgressEvent>(
    {.name = RagIngestProgressEvent::TYPE_NAME,
     .module_path = RAG_MODULE,
     .docs = " フロントエンドへ送る取り込みの進捗イベント"},
    json::field("total", &RagIngestProgressEvent::total),
    json::field("done", &RagIngestProgressEvent::done),
    json::field("source_id", &RagIngestProgressEvent::source_id),
    json::field("path", &RagIngestProgressEvent::path),
    json::field("phase", &RagIngestProgressEvent::phase));

}  // namespace

void write_json(json::Writer& writer, RagIngestPhase phase) {
    // The phase's value is the index, so the table must keep the enumeration's order: Extracting
    // is 1, finds "Extracting" and is written as "extracting". A phase added without a name would
    // read past the table.
    const std::string_view name = INGEST_PHASE_NAMES[static_cast<std::size_t>(phase)];
    writer.string(json::rename_variant(json::RenameRule::LowerCase, name));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<RagIngestPhase> /*type*/) {
    return catalogue.named(json::type_identity(RAG_MODULE, INGEST_PHASE.name),
                           &define_ingest_phase);
}

void write_json(json::Writer& writer, const RagIngestProgressEvent& event) {
    json::write_record<INGEST_PROGRESS_FORM>(writer, event);
}

json::TypeDescription RagIngestProgressEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<INGEST_PROGRESS_FORM>(catalogue);
}

}  // namespace razuvod::app::rag
