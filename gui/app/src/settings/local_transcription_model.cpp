/*
 * Describes LocalTranscriptionModel to the JSON layer once, as one record form from which its type
 * definition, writer, reader and debug text are all derived, so the four cannot name different
 * fields.
 */
#include "settings/local_transcription_model.hpp"

#include "json/record_form.hpp"

namespace razuvod::app {

namespace {

// The form is constexpr because it is passed as a template argument below. Field order matters:
// the array form is read as the name, then the path.
constexpr auto LOCAL_TRANSCRIPTION_MODEL_FORM = json::record_form<LocalTranscriptionModel>(
    {.name = "LocalTranscriptionModel", .module_path = "razuvod_lib::develop_features"},
    json::field("name", &LocalTranscriptionModel::name),
    json::field("path", &LocalTranscriptionModel::path));

}  // namespace

json::TypeDescription LocalTranscriptionModel::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<LOCAL_TRANSCRIPTION_MODEL_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LocalTranscriptionModel& model) {
    json::write_record<LOCAL_TRANSCRIPTION_MODEL_FORM>(writer, model);
}

json::ReadResult<LocalTranscriptionModel> read_json(const json::Tree& value,
                                                    json::As<LocalTranscriptionModel>) {
    return json::read_record<LOCAL_TRANSCRIPTION_MODEL_FORM>(value);
}

void write_debug(std::string& out, const LocalTranscriptionModel& model) {
    json::write_record_debug<LOCAL_TRANSCRIPTION_MODEL_FORM>(out, model);
}

}  // namespace razuvod::app
