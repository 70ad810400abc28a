/*
 * Builds, inspects and prints the engine's error value, a kind with a list of typed payload
 * values. The row that kinds::describe returns for a kind gives its name, message, shape and
 * declared fields. A factory passes its payload to the constructor, which compares it with the row
 * and aborts on a mismatch. The accessors and the two writers lean on that check when they take
 * values from the payload. A factory and its row therefore have to change together, in field types
 * as well as in order.
 */
#include "error/engine_error.hpp"

#include <cstdlib>
#include <utility>

#include "error/engine_error_kinds.hpp"
#include "error/engine_error_value.hpp"
#include "error_stack/error_stack.hpp"

namespace razuvod::engine {
namespace {

// The payload fields of a factory, in declaration order.
template <class... Values>
std::vector<EngineErrorValue> fields(Values&&... values) {
    // The stored type follows the argument type, so a factory converts first where the row
    // declares another one. The comma fold appends from left to right, which keeps the payload in
    // argument order.
    std::vector<EngineErrorValue> payload;
    payload.reserve(sizeof...(values));
    (payload.emplace_back(std::forward<Values>(values)), ...);
    return payload;
}

// Whether the payload has the fields the kind's row declares.
bool matches_row(EngineError::Kind kind, const std::vector<EngineErrorValue>& payload) {
    // Comparing the counts first lets the loop index both lists with one counter. Names and values
    // take no part, so two strings given in the wrong order still match.
    const auto declared = kinds::describe(kind).fields();
    if (declared.size() != payload.size()) {
        return false;
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (declared[i].type != payload[i].type()) {
            return false;
        }
    }
    return true;
}

}  // namespace

EngineError::EngineError(Kind kind, std::vector<EngineErrorValue> payload)
    : kind_(kind), payload_(std::move(payload)) {
    // Only the factories below make values: a mismatch is a slip in this file, which the test of
    // every kind runs into at once.
    if (!matches_row(kind_, payload_)) {
        std::abort();
    }
}

EngineError::EngineError(const EngineError& other) = default;
// The moved-from error keeps its kind while its payload vector is left empty, so the constructor's
// guarantee no longer holds for it. Assign to it or destroy it, but do not read its payload or
// print it.
EngineError::EngineError(EngineError&& other) noexcept = default;
EngineError& EngineError::operator=(const EngineError& other) = default;
EngineError& EngineError::operator=(EngineError&& other) noexcept = default;
EngineError::~EngineError() = default;

std::string_view EngineError::kind_name(Kind kind) noexcept {
    return kinds::describe(kind).name;
}

std::size_t EngineError::payload_size() const noexcept {
    return payload_.size();
}

const EngineErrorValue& EngineError::payload(std::size_t index) const {
    return payload_.at(index);
}

std::shared_ptr<const IoError> EngineError::io_error() const noexcept {
    if (kind_ != Kind::Io) {
        return nullptr;
    }
    // The kind test makes front() and the dereference valid, because the constructor has matched
    // the payload with the Io row. The returned copy shares ownership, so the IoError may outlive
    // this EngineError.
    return *payload_.front().as<std::shared_ptr<const IoError>>();
}

std::shared_ptr<const HttpError> EngineError::http_error() const noexcept {
    if (kind_ != Kind::Internet) {
        return nullptr;
    }
    return *payload_.front().as<std::shared_ptr<const HttpError>>();
}

// Returns the first payload value that holds text, owned or fixed, and passes over the others. For
// llm_fatal_process(7, "a", "b") it skips the code and returns "a"; for invalid_sample_rate(44100)
// it returns nullopt. A view of an owned string points into this error's payload, so it must not
// outlive the error.
std::optional<std::string_view> EngineError::text() const noexcept {
    for (const EngineErrorValue& value : payload_) {
        if (const auto* owned = value.as<std::string>()) {
            return *owned;
        }
        if (const auto* fixed = value.as<StaticText>()) {
            return fixed->view();
        }
    }
    return std::nullopt;
}

// Fills each "{}" of the row's message with the next payload value. A message "a {} b {}" with the
// payload 1 and 2 becomes "a 1 b 2". A row's message must not hold more placeholders than the row
// has fields, as the index is not checked; with fewer, the remaining values are left out. The text
// is appended to what `out` already holds.
void EngineError::write_text(std::string& out) const {
    std::string_view message = kinds::describe(kind_).message;
    std::size_t next = 0;
    for (std::size_t at = message.find("{}"); at != std::string_view::npos;
         at = message.find("{}")) {
        out += message.substr(0, at);
        write_value_text(out, payload_[next++]);
        // Drops the placeholder's two characters along with the text before it. Braces inside a
        // payload value are not taken for placeholders, since values go straight to `out`.
        message.remove_prefix(at + 2);
    }
    out += message;
}

// The row's shape picks the layout: the bare name, `Name(value)` or `Name { first: 1, second: 2
// }`. The row's message is not used, and values go through write_value_debug instead of
// write_value_text.
void EngineError::write_debug(std::string& out) const {
    const kinds::KindDescriptor& row = kinds::describe(kind_);
    out += row.name;
    switch (row.shape) {
        case kinds::Shape::Unit:
            return;
        case kinds::Shape::Tuple:
            out += '(';
            // The tuple layout writes the first value alone, so a row with several fields needs
            // the record layout to show them all.
            write_value_debug(out, payload_.front());
            out += ')';
            return;
        case kinds::Shape::Record: {
            const auto declared = row.fields();
            out += " { ";
            for (std::size_t i = 0; i < declared.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += declared[i].name;
                out += ": ";
                write_value_debug(out, payload_[i]);
            }
            out += " }";
            return;
        }
    }
}

// Returns the cause that the IoError itself reports, not the IoError, as a pointer without
// ownership; keep this error alive while using it. An Internet error yields null here although it
// holds an HttpError, which http_error() returns.
const ErrorObject* EngineError::source() const noexcept {
    if (kind_ != Kind::Io) {
        return nullptr;
    }
    return (*payload_.front().as<std::shared_ptr<const IoError>>())->source();
}

// The leading space lets the result be appended straight to a word: 7 gives " (7)", -1 gives "
// (-1)", and no code gives an empty string, which leaves no stray space or brackets.
std::string format_llm_error_code(std::optional<std::int32_t> code) {
    if (!code) {
        return {};
    }
    return " (" + std::to_string(*code) + ")";
}

// Gives null when the stack's error is not an EngineError, so callers test the result before use.
const EngineError* root_engine_error(const ErrorStack& stack) noexcept {
    return downcast<EngineError>(stack.error());
}

// A stack whose error is not an EngineError counts as no match, so false does not prove that the
// root is an EngineError of a different kind.
bool root_is(const ErrorStack& stack, EngineError::Kind kind) noexcept {
    const EngineError* root = root_engine_error(stack);
    return root != nullptr && root->kind() == kind;
}

// Factories, one per kind, in declaration order.

EngineError EngineError::io(std::shared_ptr<const IoError> error) {
    // The pointer must not be null, because source() dereferences it.
    return EngineError(Kind::Io, fields(std::move(error)));
}

EngineError EngineError::invalid_channel_count(std::size_t expected, std::size_t found) {
    // The braces convert std::size_t to the 64-bit payload type and would reject a narrowing
    // conversion at compile time. Expected comes before found: with 2 channels expected and 1
    // found, the payload is 2, then 1.
    return EngineError(Kind::InvalidChannelCount,
                       fields(std::uint64_t{expected}, std::uint64_t{found}));
}

EngineError EngineError::invalid_samples(std::size_t expected, std::size_t found) {
    return EngineError(Kind::InvalidSamples, fields(std::uint64_t{expected}, std::uint64_t{found}));
}

EngineError EngineError::invalid_range(std::size_t start, std::size_t end) {
    return EngineError(Kind::InvalidRange, fields(std::uint64_t{start}, std::uint64_t{end}));
}

EngineError EngineError::unsupported_format(AudioFormat format) {
    return EngineError(Kind::UnsupportedFormat, fields(format));
}

EngineError EngineError::invalid_audio_format(AudioSpec expected, AudioSpec found) {
    return EngineError(Kind::InvalidAudioFormat, fields(expected, found));
}

EngineError EngineError::no_more_samples() {
    // An empty list matches a row that declares no fields; if the row gains a field, this call has
    // to supply it, or the constructor aborts.
    return EngineError(Kind::NoMoreSamples, {});
}

EngineError EngineError::send(std::string error) {
    return EngineError(Kind::Send, fields(std::move(error)));
}

EngineError EngineError::unsupported_file_format(std::string format) {
    return EngineError(Kind::UnsupportedFileFormat, fields(std::move(format)));
}

EngineError EngineError::no_device_found() {
    return EngineError(Kind::NoDeviceFound, {});
}

EngineError EngineError::audio_device_unsupported_sample_format(std::string format) {
    return EngineError(Kind::AudioDeviceUnsupportedSampleFormat, fields(std::move(format)));
}

EngineError EngineError::no_default_device_found() {
    return EngineError(Kind::NoDefaultDeviceFound, {});
}

EngineError EngineError::unwrap_none(StaticText content) {
    // StaticText and std::string are different payload types, so the row has to declare the one
    // the factory passes; text() reads both.
    return EngineError(Kind::UnwrapNone, fields(content));
}

EngineError EngineError::invalid_sample_rate(std::uint32_t sample_rate) {
    return EngineError(Kind::InvalidSampleRate, fields(sample_rate));
}

EngineError EngineError::invalid_channels(std::uint32_t channels) {
    return EngineError(Kind::InvalidChannels, fields(channels));
}

EngineError EngineError::no_parent(std::string path) {
    return EngineError(Kind::NoParent, fields(std::move(path)));
}

EngineError EngineError::fvad_initialize() {
    return EngineError(Kind::FvadInitialize, {});
}

EngineError EngineError::fvad(StaticText error) {
    return EngineError(Kind::Fvad, fields(error));
}

EngineError EngineError::task_already_started() {
    return EngineError(Kind::TaskAlreadyStarted, {});
}

EngineError EngineError::no_more_models() {
    return EngineError(Kind::NoMoreModels, {});
}

EngineError EngineError::could_not_get_cpu_count() {
    return EngineError(Kind::CouldNotGetCpuCount, {});
}

EngineError EngineError::poison(std::string error, Location location) {
    // The location is the caller's to supply and is stored after the text, so text() still returns
    // the error text.
    return EngineError(Kind::Poison, fields(std::move(error), location));
}

EngineError EngineError::speaker_already_exists(std::string name) {
    return EngineError(Kind::SpeakerAlreadyExists, fields(std::move(name)));
}

EngineError EngineError::speaker_not_found(std::string name) {
    return EngineError(Kind::SpeakerNotFound, fields(std::move(name)));
}

EngineError EngineError::not_initialized(StaticText content) {
    return EngineError(Kind::NotInitialized, fields(content));
}

EngineError EngineError::invalid_parameter(std::string message) {
    return EngineError(Kind::InvalidParameter, fields(std::move(message)));
}

EngineError EngineError::session_output_directory_unverified() {
    return EngineError(Kind::SessionOutputDirectoryUnverified, {});
}

EngineError EngineError::session_output_directory_mismatch() {
    return EngineError(Kind::SessionOutputDirectoryMismatch, {});
}

EngineError EngineError::database_backup_integrity_check_failed() {
    return EngineError(Kind::DatabaseBackupIntegrityCheckFailed, {});
}

EngineError EngineError::invalid_session_deletion_phase(std::string phase) {
    return EngineError(Kind::InvalidSessionDeletionPhase, fields(std::move(phase)));
}

EngineError EngineError::session_deletion_in_progress() {
    return EngineError(Kind::SessionDeletionInProgress, {});
}

EngineError EngineError::subtract(std::string error) {
    return EngineError(Kind::Subtract, fields(std::move(error)));
}

EngineError EngineError::microphone_permission_check_failed(std::string error) {
    return EngineError(Kind::MicrophonePermissionCheckFailed, fields(std::move(error)));
}

EngineError EngineError::microphone_denied() {
    return EngineError(Kind::MicrophoneDenied, {});
}

EngineError EngineError::screen_capture_denied() {
    return EngineError(Kind::ScreenCaptureDenied, {});
}

EngineError EngineError::audio_conversion_failed(StaticText error) {
    return EngineError(Kind::AudioConversionFailed, fields(error));
}

EngineError EngineError::receive(std::string error) {
    return EngineError(Kind::Receive, fields(std::move(error)));
}

EngineError EngineError::start_stream(PlatformErrorRecord error) {
    // The record is stored whole as one value, neither std::string nor StaticText, so text()
    // returns nullopt for this kind.
    return EngineError(Kind::StartStream, fields(std::move(error)));
}

EngineError EngineError::could_not_get_audio_format(std::string name) {
    return EngineError(Kind::CouldNotGetAudioFormat, fields(std::move(name)));
}

EngineError EngineError::failed_initializzation_core_audio(std::string name) {
    return EngineError(Kind::FailedInitializzationCoreAudio, fields(std::move(name)));
}

EngineError EngineError::internal_macos(std::int32_t code) {
    return EngineError(Kind::InternalMacOS, fields(code));
}

EngineError EngineError::ns_error(std::string error) {
    return EngineError(Kind::NSError, fields(std::move(error)));
}

EngineError EngineError::ns_exception(std::string error) {
    return EngineError(Kind::NSException, fields(std::move(error)));
}

EngineError EngineError::empty_transcript() {
    return EngineError(Kind::EmptyTranscript, {});
}

EngineError EngineError::debug() {
    return EngineError(Kind::Debug, {});
}

EngineError EngineError::invalid_file_path(std::string path) {
    return EngineError(Kind::InvalidFilePath, fields(std::move(path)));
}

EngineError EngineError::load_dynamic_library(std::string library) {
    return EngineError(Kind::LoadDynamicLibrary, fields(std::move(library)));
}

EngineError EngineError::context_too_small() {
    return EngineError(Kind::ContextTooSmall, {});
}

EngineError EngineError::conversation_not_started() {
    return EngineError(Kind::ConversationNotStarted, {});
}

EngineError EngineError::llm_generation_canceled() {
    return EngineError(Kind::LLMGenerationCanceled, {});
}

EngineError EngineError::llm_unsupported_media_type(StaticText media_type) {
    return EngineError(Kind::LLMUnsupportedMediaType, fields(media_type));
}

EngineError EngineError::unsupported_language(std::string language) {
    return EngineError(Kind::UnsupportedLanguage, fields(std::move(language)));
}

EngineError EngineError::transcription(std::string message) {
    return EngineError(Kind::Transcription, fields(std::move(message)));
}

EngineError EngineError::internet_connection(std::string message) {
    return EngineError(Kind::InternetConnection, fields(std::move(message)));
}

EngineError EngineError::internet(std::shared_ptr<const HttpError> error) {
    return EngineError(Kind::Internet, fields(std::move(error)));
}

EngineError EngineError::embedding_not_found(std::string name) {
    return EngineError(Kind::EmbeddingNotFound, fields(std::move(name)));
}

EngineError EngineError::failed_to_get_machine_uuid() {
    return EngineError(Kind::FailedToGetMachineUUID, {});
}

EngineError EngineError::transcriber_not_started() {
    return EngineError(Kind::TranscriberNotStarted, {});
}

EngineError EngineError::transcript_instance_not_found() {
    // RazuvodEngine::add_transcript_audio_pipeline fails with this kind, while
    // close_transcript_instance reports a missing instance as not_found("Transcript instance"). A
    // caller that tests with root_is has to pick the kind by operation.
    return EngineError(Kind::TranscriptInstanceNotFound, {});
}

EngineError EngineError::not_found(std::string what) {
    return EngineError(Kind::NotFound, fields(std::move(what)));
}

EngineError EngineError::invalid_embedding_size() {
    return EngineError(Kind::InvalidEmbeddingSize, {});
}

EngineError EngineError::not_available(std::string what) {
    return EngineError(Kind::NotAvailable, fields(std::move(what)));
}

EngineError EngineError::audio_decoding(std::string message) {
    return EngineError(Kind::AudioDecoding, fields(std::move(message)));
}

EngineError EngineError::engine_not_initialized() {
    return EngineError(Kind::EngineNotInitialized, {});
}

EngineError EngineError::notification_send_failed() {
    return EngineError(Kind::NotificationSendFailed, {});
}

EngineError EngineError::invalid_context_length() {
    return EngineError(Kind::InvalidContextLength, {});
}

EngineError EngineError::task_cancelled() {
    return EngineError(Kind::TaskCancelled, {});
}

EngineError EngineError::insufficient_gpu_memory() {
    return EngineError(Kind::InsufficientGPUMemory, {});
}

EngineError EngineError::markdown_parsing(MarkdownDiagnostic diagnostic) {
    return EngineError(Kind::MarkdownParsing, fields(std::move(diagnostic)));
}

EngineError EngineError::transcript_audio_pipeline_finalized() {
    return EngineError(Kind::TranscriptAudioPipelineFinalized, {});
}

EngineError EngineError::transcription_cancelled() {
    return EngineError(Kind::TranscriptionCancelled, {});
}

EngineError EngineError::save_data_newer_version() {
    return EngineError(Kind::SaveDataNewerVersion, {});
}

EngineError EngineError::task_already_stopped(StaticText task) {
    return EngineError(Kind::TaskAlreadyStopped, fields(task));
}

EngineError EngineError::context_not_available() {
    return EngineError(Kind::ContextNotAvailable, {});
}

EngineError EngineError::no_llm_for_hyde() {
    return EngineError(Kind::NoLLMForHyDE, {});
}

EngineError EngineError::ort_session_creation(std::string message) {
    return EngineError(Kind::OrtSessionCreation, fields(std::move(message)));
}

EngineError EngineError::llm_process(std::string message, std::string full) {
    // Both arguments are strings, so the constructor cannot notice if they are swapped. The order
    // matters because text() returns the first: with ("a", "b") callers get "a".
    return EngineError(Kind::LLMProcess, fields(std::move(message), std::move(full)));
}

EngineError EngineError::llm_fatal_process(std::optional<std::int32_t> code, std::string message,
                                           std::string full) {
    // The code is stored as a field of its own even when it is empty, so the payload has three
    // entries either way and the positions of the two strings do not shift.
    return EngineError(Kind::LLMFatalProcess, fields(code, std::move(message), std::move(full)));
}

EngineError EngineError::llm_recovery_required() {
    return EngineError(Kind::LLMRecoveryRequired, {});
}

EngineError EngineError::llm_automatic_recovery_exhausted() {
    return EngineError(Kind::LLMAutomaticRecoveryExhausted, {});
}

EngineError EngineError::llm_postprocess_retry_failed() {
    return EngineError(Kind::LLMPostprocessRetryFailed, {});
}

EngineError EngineError::llm_timeout(StaticText operation) {
    return EngineError(Kind::LLMTimeout, fields(operation));
}

EngineError EngineError::llm_disconnected(StaticText reason) {
    return EngineError(Kind::LLMDisconnected, fields(reason));
}

EngineError EngineError::llm_process_unavailable(std::string message) {
    return EngineError(Kind::LLMProcessUnavailable, fields(std::move(message)));
}

EngineError EngineError::llm_log_service_name_unknown() {
    return EngineError(Kind::LLMLogServiceNameUnknown, {});
}

EngineError EngineError::llm_log_service_start_failed(std::string message) {
    return EngineError(Kind::LLMLogServiceStartFailed, fields(std::move(message)));
}

EngineError EngineError::llm_invalid_payload(std::string message) {
    // The message is the sole field here, so payload(0) and text() reach the same string.
    return EngineError(Kind::LLMInvalidPayload, fields(std::move(message)));
}

}  // namespace razuvod::engine
