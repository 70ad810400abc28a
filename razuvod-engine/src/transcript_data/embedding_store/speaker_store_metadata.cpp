/*
 * Turns a speaker's name and colour into JSON and describes that JSON's type, both driven by one
 * shared record form.
 */
#include "transcript_data/embedding_store/speaker_store_metadata.hpp"

#include "json/record_form.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// It has to stay constexpr because write_json and type_definition take it as a template argument;
// a field missing here is missing from both the output and the described type.
constexpr auto SPEAKER_STORE_METADATA_FORM = json::record_form<SpeakerStoreMetadata>(
    {.name = "SpeakerStoreMetadata",
     .module_path = EMBEDDING_STORE_MODULE,
     .docs = " 話者のメタデータ（名前・表示色）を保持する構造体です。"},
    json::field("name", &SpeakerStoreMetadata::name, " 話者名"),
    json::field("color", &SpeakerStoreMetadata::color, " 話者に割り当てられた表示色"));

}  // namespace

void write_json(json::Writer& writer, const SpeakerStoreMetadata& metadata) {
    json::write_record<SPEAKER_STORE_METADATA_FORM>(writer, metadata);
}

json::TypeDescription SpeakerStoreMetadata::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SPEAKER_STORE_METADATA_FORM>(catalogue);
}

}  // namespace razuvod::engine
