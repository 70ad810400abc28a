/*
 * Builds the application's errors and renders them as text and debug text. Each factory pairs a
 * kind with its payload, and since the constructor is private, no other code can combine them
 * differently. Name, text template and reporting flag come from one description per kind, while
 * the visitors below choose the form by payload type and not by kind. A new kind therefore needs a
 * factory and a description, and a new payload type also needs a branch in both visitors, or they
 * do not compile.
 */
#include "error/error.hpp"

#include <array>
#include <utility>

#include "error/engine_error.hpp"
#include "error/error_kinds.hpp"
#include "error/http_error.hpp"
#include "error_stack/overloaded.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app {
namespace {

// Appends the template with each "{}" replaced by the next value.
void fill(std::string& out, std::string_view text, std::initializer_list<std::string_view> values) {
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        // Only the template is searched, so a "{}" inside an inserted value stays as it is. With
        // the values 5 and 3, "{} of {}" becomes "5 of 3".
        const std::size_t hole = text.find("{}", at);
        // With no hole left, or no value left, the rest of the template is copied unchanged;
        // surplus values are ignored.
        if (hole == std::string_view::npos || value == values.end()) {
            out += text.substr(at);
            return;
        }
        out += text.substr(at, hole - at);
        out += *value++;
        at = hole + 2;
    }
}

}  // namespace

// The pointer must not be null: write_text, write_debug and source dereference it without a check.
// The same holds for connection.
Error Error::io(std::shared_ptr<const IoError> error) {
    return {Kind::Io, std::move(error)};
}
Error Error::connection(std::shared_ptr<const engine::HttpError> error) {
    return {Kind::Connection, std::move(error)};
}
Error Error::internet_connection(std::string message) {
    return {Kind::InternetConnection, std::move(message)};
}
Error Error::other(std::string message) {
    return {Kind::Other, std::move(message)};
}
// The empty braces make a payload holding std::monostate, the variant's first alternative; every
// kind without a value is built this way.
Error Error::could_not_get_cpu_count() {
    return {Kind::CouldNotGetCpuCount, {}};
}
Error Error::app_data_directory_not_set() {
    return {Kind::AppDataDirectoryNotSet, {}};
}
Error Error::app_data_directory_not_found() {
    return {Kind::AppDataDirectoryNotFound, {}};
}
Error Error::engine_not_initialized() {
    return {Kind::EngineNotInitialized, {}};
}
Error Error::reconnect_target_device_not_set() {
    return {Kind::ReconnectTargetDeviceNotSet, {}};
}
// The order matters, as both numbers have the same type: the index asked for comes first, then the
// length, so index 5 into 3 items is out_of_range(5, 3).
Error Error::out_of_range(std::uint64_t value, std::uint64_t len) {
    return {Kind::OutOfRange, OutOfRangeValues{value, len}};
}
Error Error::internal() {
    return {Kind::Internal, {}};
}
Error Error::audio_encoder_not_found(std::string encoder) {
    return {Kind::AudioEncoderNotFound, std::move(encoder)};
}
Error Error::transcription_model_not_set() {
    return {Kind::TranscriptionModelNotSet, {}};
}
Error Error::display_to_user(std::string message) {
    return {Kind::DisplayToUser, std::move(message)};
}
// The reason enums are separate alternatives of the variant, so the payload's type alone tells
// this reason from a SaveDirectoryError.
Error Error::audio_playback_source(AudioPlaybackSourceError error) {
    return {Kind::AudioPlaybackSource, error};
}
Error Error::save_directory(SaveDirectoryError error) {
    return {Kind::SaveDirectory, error};
}
Error Error::cancel() {
    return {Kind::Cancel, {}};
}
Error Error::failed_to_get_openai_api_key() {
    return {Kind::FailedToGetOpenAIAPIKey, {}};
}
Error Error::failed_to_set_openai_api_key() {
    return {Kind::FailedToSetOpenAIAPIKey, {}};
}
Error Error::key_not_found() {
    return {Kind::KeyNotFound, {}};
}
Error Error::not_initialized(std::string what) {
    return {Kind::NotInitialized, std::move(what)};
}
Error Error::invalid_ai_model_type(models::AIModelType model) {
    return {Kind::InvalidAIModelType, model};
}
Error Error::please_enter_title() {
    return {Kind::PleaseEnterTitle, {}};
}
Error Error::title_too_long() {
    return {Kind::TitleTooLong, {}};
}
Error Error::session_not_found() {
    return {Kind::SessionNotFound, {}};
}
Error Error::failed_to_get_session_information() {
    return {Kind::FailedToGetSessionInformation, {}};
}
Error Error::failed_to_change_session_name() {
    return {Kind::FailedToChangeSessionName, {}};
}
Error Error::output_dir_not_set() {
    return {Kind::OutputDirNotSet, {}};
}
Error Error::directory_not_found() {
    return {Kind::DirectoryNotFound, {}};
}
// The engine error is stored whole, not behind a shared pointer like the I/O and HTTP errors, so
// copying this error copies it too.
Error Error::engine(engine::EngineError error) {
    return {Kind::Engine, std::move(error)};
}
Error Error::session_still_active() {
    return {Kind::SessionStillActive, {}};
}
Error Error::feature_not_enabled(std::string feature) {
    return {Kind::FeatureNotEnabled, std::move(feature)};
}
Error Error::dictionary_not_available() {
    return {Kind::DictionaryNotAvailable, {}};
}
Error Error::join(std::string failure) {
    return {Kind::Join, std::move(failure)};
}
Error Error::invalid_rag_source_type(std::string kind) {
    return {Kind::InvalidRagSourceType, std::move(kind)};
}
Error Error::rag_chat_database_too_new() {
    return {Kind::RagChatDatabaseTooNew, {}};
}
Error Error::source_not_found() {
    return {Kind::SourceNotFound, {}};
}
Error Error::ingest_report_unsupported_source_type() {
    return {Kind::IngestReportUnsupportedSourceType, {}};
}
Error Error::reindex_unsupported_source_type() {
    return {Kind::ReindexUnsupportedSourceType, {}};
}
Error Error::folder_source_path_missing() {
    return {Kind::FolderSourcePathMissing, {}};
}
Error Error::output_dir_not_found(std::string folder) {
    return {Kind::OutputDirNotFound, std::move(folder)};
}

// The front end receives this name as the JSON "type", so renaming a kind in its description
// changes what the front end sees.
std::string_view Error::kind_name(Kind kind) noexcept {
    return kinds::describe(kind).name;
}

bool Error::is_reported(Kind kind) noexcept {
    return kinds::describe(kind).reported;
}

void Error::write_text(std::string& out) const {
    const std::string_view text = kinds::describe(kind_).text;
    // The template is used for plain kinds, strings, numbers and models. The wrapped errors and
    // nested reasons supply their whole text themselves, so a template on such a kind has no
    // effect here.
    std::visit(
        Overloaded{
            [&](std::monostate) { out += text; },
            [&](const std::shared_ptr<const IoError>& io) { io->write_text(out); },
            [&](const std::shared_ptr<const engine::HttpError>& http) { http->write_text(out); },
            [&](const std::string& payload) { fill(out, text, {payload}); },
            [&](const OutOfRangeValues& range) {
                // The strings are temporaries that live until the end of this statement, which
                // covers the whole call that views them.
                fill(out, text, {std::to_string(range.value), std::to_string(range.len)});
            },
            [&](models::AIModelType model) {
                fill(out, text, {models::ai_model_type_name(model)});
            },
            [&](const NestedReason auto& reason) { out += user_text(reason); },
            [&](const engine::EngineError& error) { error.write_text(out); },
        },
        payload_);
}

void Error::write_debug(std::string& out) const {
    out += kind_name();
    // Single values are shown in parentheses, as in OutOfRange(5, 3), and payloads with a named
    // member in braces, as in SaveDirectory { error: NotFound }. A kind without a payload is its
    // bare name.
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](const std::shared_ptr<const IoError>& io) {
                       out += '(';
                       io->write_debug(out);
                       out += ')';
                   },
                   [&](const std::shared_ptr<const engine::HttpError>& http) {
                       out += '(';
                       http->write_debug(out);
                       out += ')';
                   },
                   [&](const std::string& payload) {
                       out += '(';
                       // Quoted, unlike a model name, so that free text can be told apart from the
                       // punctuation around it and an empty text still shows.
                       write_quoted(out, payload);
                       out += ')';
                   },
                   [&](const OutOfRangeValues& range) {
                       out += '(' + std::to_string(range.value) + ", " + std::to_string(range.len) +
                              ')';
                   },
                   [&](models::AIModelType model) {
                       out += '(';
                       out += models::ai_model_type_name(model);
                       out += ')';
                   },
                   [&](const NestedReason auto& reason) {
                       out += " { error: ";
                       out += variant_name(reason);
                       out += " }";
                   },
                   [&](const engine::EngineError& error) {
                       out += " { error: ";
                       error.write_debug(out);
                       out += " }";
                   },
               },
               payload_);
}

const ErrorObject* Error::source() const noexcept {
    // Skips the wrapped error itself and returns what lies beneath it. Its text is already this
    // error's text, so returning it would show the same failure twice in a chain of causes.
    if (const auto* io = std::get_if<std::shared_ptr<const IoError>>(&payload_)) {
        return (*io)->source();
    }
    if (const auto* http = std::get_if<std::shared_ptr<const engine::HttpError>>(&payload_)) {
        return (*http)->source();
    }
    return nullptr;
}

}  // namespace razuvod::app
