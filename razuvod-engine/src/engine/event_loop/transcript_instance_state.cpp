/*
 * Gives the run state its text forms: the plain name, the JSON string and the described type. All
 * three rest on one table of names, so what is written as JSON matches the variants listed in the
 * type description.
 */
#include "engine/event_loop/transcript_instance_state.hpp"

#include <array>
#include <string>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view MODULE = "razuvod_engine::engine::event_loop::transcript_instance";

// Indexed by the enumerator's number, so the order must follow the enum: Stopping is 3 and yields
// "Stopping". With the size fixed at 6, a forgotten entry would still compile and leave an empty
// name at the end.
constexpr std::array<std::string_view, 6> STATE_NAMES = {
    "Idle", "Transcribing", "Pausing", "Stopping", "Finished", "Closed",
};

// Paired with STATE_NAMES by index; reorder both together.
constexpr std::array<std::string_view, 6> STATE_DOCS = {
    " 待機中。",
    " 文字起こし中。",
    " 一時停止処理中。",
    " 停止処理中。",
    " 関連タスクが完了した状態。",
    " インスタンスが閉じられた状態。",
};

json::NamedType define_transcript_instance_state(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "TranscriptInstanceState";
    entry.module_path = MODULE;
    entry.docs = " 文字起こしインスタンスの稼働状態です。";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    for (std::size_t i = 0; i < STATE_NAMES.size(); ++i) {
        enumeration.variants.push_back(
            json::Variant{.name = std::string(STATE_NAMES[i]), .docs = std::string(STATE_DOCS[i])});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

// Expects one of the declared enumerators, as the number is used directly as index. The view
// points to a string literal and stays valid.
std::string_view transcript_instance_state_name(TranscriptInstanceState state) {
    return STATE_NAMES[static_cast<std::size_t>(state)];
}

void write_json(json::Writer& writer, TranscriptInstanceState state) {
    writer.string(transcript_instance_state_name(state));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptInstanceState>) {
    return catalogue.named(json::type_identity(MODULE, "TranscriptInstanceState"),
                           &define_transcript_instance_state);
}

}  // namespace razuvod::engine
