/*
 * Gives the speaker record and the speaker candidate record their JSON output and type
 * definitions, and the candidate a debug text as well. Each record has one constexpr form, and its
 * functions only hand that form to the json helpers, so a change to a form reaches all outputs of
 * that record together.
 */
#include "transcript_data/data/speaker.hpp"

#include "json/record_form.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// The colour is a nested value with a JSON form of its own, so its keys are decided there and not
// in this table.
constexpr auto SPEAKER_FORM = json::record_form<SpeakerV1>(
    {.name = "SpeakerV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 話者データ（V1）",
     .serialised_name = "Speaker"},
    json::field("id", &SpeakerV1::id, " 話者ID"), json::field("name", &SpeakerV1::name, " 表示名"),
    json::field("auto_generated", &SpeakerV1::auto_generated, " 自動生成された話者かどうか"),
    json::field("color", &SpeakerV1::color, " 表示色"));

// A candidate carries only the speaker's ID and a probability; name and colour have to be looked
// up through the matching speaker record.
constexpr auto SPEAKER_PROB_FORM = json::record_form<SpeakerProbV1>(
    {.name = "SpeakerProbV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 話者確率データ（V1）",
     .serialised_name = "SpeakerProb"},
    json::field("speaker_id", &SpeakerProbV1::speaker_id, " 話者ID"),
    json::field("prob", &SpeakerProbV1::prob, " この話者が話した確率"));

}  // namespace

void write_json(json::Writer& writer, const SpeakerV1& speaker) {
    json::write_record<SPEAKER_FORM>(writer, speaker);
}

json::TypeDescription SpeakerV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SPEAKER_FORM>(catalogue);
}

void write_json(json::Writer& writer, const SpeakerProbV1& candidate) {
    json::write_record<SPEAKER_PROB_FORM>(writer, candidate);
}

void write_debug(std::string& out, const SpeakerProbV1& candidate) {
    json::write_record_debug<SPEAKER_PROB_FORM>(out, candidate);
}

json::TypeDescription SpeakerProbV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SPEAKER_PROB_FORM>(catalogue);
}

}  // namespace razuvod::engine
