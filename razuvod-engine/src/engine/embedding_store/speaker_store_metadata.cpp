/*
 * Gives a registered speaker's metadata its two outward forms: the JSON object written for a
 * value, and the catalogue entry that describes that object's type. The two are spelled out
 * separately, so a field added or renamed in one needs the same change in the other.
 */
#include "engine/embedding_store/speaker_store_metadata.hpp"

#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

json::NamedType define_speaker_store_metadata(json::TypeCatalogue& catalogue) {
    return record_type({.name = "SpeakerStoreMetadata",
                        .module_path = EMBEDDING_STORE_MODULE,
                        .docs = " 話者のメタデータ（名前・表示色）を保持する構造体です。"},
                       {
                           record_field("name", " 話者名", json::string_type(catalogue)),
                           record_field("color", " 話者に割り当てられた表示色",
                                        SQLColor::type_definition(catalogue)),
                       });
}

}  // namespace

void SpeakerStoreMetadata::write_json(json::Writer& writer) const {
    writer.begin_object().key("name").string(name).key("color");
    color.write_json(writer);
    writer.end_object();
}

json::TypeDescription SpeakerStoreMetadata::type_definition(json::TypeCatalogue& catalogue) {
    // The module and name here repeat those inside the record definition; change them together, or
    // identity and description disagree.
    return catalogue.named(type_identity(EMBEDDING_STORE_MODULE, "SpeakerStoreMetadata"),
                           &define_speaker_store_metadata);
}

}  // namespace razuvod::engine
