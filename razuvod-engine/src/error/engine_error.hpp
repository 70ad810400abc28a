#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "error/static_text.hpp"
#include "error_stack/error_object.hpp"
#include "error_stack/location.hpp"
#include "json/types/fwd.hpp"

// Kept light on purpose: nearly every engine file includes this header. The payload types are
// declared here and defined in their own headers; the JSON forms are in
// "error/engine_error_json.hpp", the payload values in "error/engine_error_value.hpp".
namespace razuvod {
class ErrorStack;
class IoError;
}  // namespace razuvod

namespace razuvod::engine {

enum class AudioFormat : std::uint8_t;
struct AudioSpec;
class HttpError;
struct MarkdownDiagnostic;
struct PlatformErrorRecord;
class EngineErrorValue;

namespace detail {
// Where EngineError is declared, for its front-end type definition.
inline constexpr std::source_location ENGINE_ERROR_DECLARED_AT = std::source_location::current();
}  // namespace detail

// The engine's own failure kinds. A value is one kind with its payload; it becomes the root of
// an ErrorStack where the failure arises:
//
//     return fail(EngineError::not_available("Transcriber"));
//     if (root_is(stack, EngineError::Kind::NotAvailable)) ...
//
// The messages (text form), debug forms, JSON forms and the front-end type definition all come
// from one table of kinds (engine_error_kinds.cpp). A value is immutable; copies share the
// wrapped I/O and HTTP errors and copy everything else.
class EngineError final : public ErrorObject {
  public:
    // In declaration order; the front-end knows a kind only by its name.
    enum class Kind : std::uint8_t {
        Io,
        InvalidChannelCount,
        InvalidSamples,
        InvalidRange,
        UnsupportedFormat,
        InvalidAudioFormat,
        NoMoreSamples,
        Send,
        UnsupportedFileFormat,
        NoDeviceFound,
        AudioDeviceUnsupportedSampleFormat,
        NoDefaultDeviceFound,
        UnwrapNone,
        InvalidSampleRate,
        InvalidChannels,
        NoParent,
        FvadInitialize,
        Fvad,
        TaskAlreadyStarted,
        NoMoreModels,
        CouldNotGetCpuCount,
        Poison,
        SpeakerAlreadyExists,
        SpeakerNotFound,
        NotInitialized,
        InvalidParameter,
        SessionOutputDirectoryUnverified,
        SessionOutputDirectoryMismatch,
        DatabaseBackupIntegrityCheckFailed,
        InvalidSessionDeletionPhase,
        SessionDeletionInProgress,
        Subtract,
        MicrophonePermissionCheckFailed,
        MicrophoneDenied,
        ScreenCaptureDenied,
        AudioConversionFailed,
        Receive,
        StartStream,
        CouldNotGetAudioFormat,
        FailedInitializzationCoreAudio,
        InternalMacOS,
        NSError,
        NSException,
        EmptyTranscript,
        Debug,
        InvalidFilePath,
        LoadDynamicLibrary,
        ContextTooSmall,
        ConversationNotStarted,
        LLMGenerationCanceled,
        LLMUnsupportedMediaType,
        UnsupportedLanguage,
        Transcription,
        InternetConnection,
        Internet,
        EmbeddingNotFound,
        FailedToGetMachineUUID,
        TranscriberNotStarted,
        TranscriptInstanceNotFound,
        NotFound,
        InvalidEmbeddingSize,
        NotAvailable,
        AudioDecoding,
        EngineNotInitialized,
        NotificationSendFailed,
        InvalidContextLength,
        TaskCancelled,
        InsufficientGPUMemory,
        MarkdownParsing,
        TranscriptAudioPipelineFinalized,
        TranscriptionCancelled,
        SaveDataNewerVersion,
        TaskAlreadyStopped,
        ContextNotAvailable,
        NoLLMForHyDE,
        OrtSessionCreation,
        LLMProcess,
        LLMFatalProcess,
        LLMRecoveryRequired,
        LLMAutomaticRecoveryExhausted,
        LLMPostprocessRetryFailed,
        LLMTimeout,
        LLMDisconnected,
        LLMProcessUnavailable,
        LLMLogServiceNameUnknown,
        LLMLogServiceStartFailed,
        LLMInvalidPayload,
    };
    static constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(Kind::LLMInvalidPayload) + 1;

    // One factory per kind, named after it; parameters are the payload fields in order.
    static EngineError io(std::shared_ptr<const IoError> error);
    static EngineError invalid_channel_count(std::size_t expected, std::size_t found);
    static EngineError invalid_samples(std::size_t expected, std::size_t found);
    static EngineError invalid_range(std::size_t start, std::size_t end);
    static EngineError unsupported_format(AudioFormat format);
    static EngineError invalid_audio_format(AudioSpec expected, AudioSpec found);
    static EngineError no_more_samples();
    static EngineError send(std::string error);
    static EngineError unsupported_file_format(std::string format);
    static EngineError no_device_found();
    static EngineError audio_device_unsupported_sample_format(std::string format);
    static EngineError no_default_device_found();
    static EngineError unwrap_none(StaticText content);
    static EngineError invalid_sample_rate(std::uint32_t sample_rate);
    static EngineError invalid_channels(std::uint32_t channels);
    static EngineError no_parent(std::string path);
    static EngineError fvad_initialize();
    static EngineError fvad(StaticText error);
    static EngineError task_already_started();
    static EngineError no_more_models();
    static EngineError could_not_get_cpu_count();
    static EngineError poison(std::string error,
                              Location location = std::source_location::current());
    static EngineError speaker_already_exists(std::string name);
    static EngineError speaker_not_found(std::string name);
    static EngineError not_initialized(StaticText content);
    static EngineError invalid_parameter(std::string message);
    static EngineError session_output_directory_unverified();
    static EngineError session_output_directory_mismatch();
    static EngineError database_backup_integrity_check_failed();
    static EngineError invalid_session_deletion_phase(std::string phase);
    static EngineError session_deletion_in_progress();
    static EngineError subtract(std::string error);
    static EngineError microphone_permission_check_failed(std::string error);
    static EngineError microphone_denied();
    static EngineError screen_capture_denied();
    static EngineError audio_conversion_failed(StaticText error);
    static EngineError receive(std::string error);
    static EngineError start_stream(PlatformErrorRecord error);
    static EngineError could_not_get_audio_format(std::string name);
    static EngineError failed_initializzation_core_audio(std::string name);
    static EngineError internal_macos(std::int32_t code);
    static EngineError ns_error(std::string error);
    static EngineError ns_exception(std::string error);
    static EngineError empty_transcript();
    static EngineError debug();
    static EngineError invalid_file_path(std::string path);
    static EngineError load_dynamic_library(std::string library);
    static EngineError context_too_small();
    static EngineError conversation_not_started();
    static EngineError llm_generation_canceled();
    static EngineError llm_unsupported_media_type(StaticText media_type);
    static EngineError unsupported_language(std::string language);
    static EngineError transcription(std::string message);
    static EngineError internet_connection(std::string message);
    static EngineError internet(std::shared_ptr<const HttpError> error);
    static EngineError embedding_not_found(std::string name);
    static EngineError failed_to_get_machine_uuid();
    static EngineError transcriber_not_started();
    static EngineError transcript_instance_not_found();
    static EngineError not_found(std::string what);
    static EngineError invalid_embedding_size();
    static EngineError not_available(std::string what);
    static EngineError audio_decoding(std::string message);
    static EngineError engine_not_initialized();
    static EngineError notification_send_failed();
    static EngineError invalid_context_length();
    static EngineError task_cancelled();
    static EngineError insufficient_gpu_memory();
    static EngineError markdown_parsing(MarkdownDiagnostic diagnostic);
    static EngineError transcript_audio_pipeline_finalized();
    static EngineError transcription_cancelled();
    static EngineError save_data_newer_version();
    static EngineError task_already_stopped(StaticText task);
    static EngineError context_not_available();
    static EngineError no_llm_for_hyde();
    static EngineError ort_session_creation(std::string message);
    static EngineError llm_process(std::string message, std::string full);
    static EngineError llm_fatal_process(std::optional<std::int32_t> code, std::string message,
                                         std::string full);
    static EngineError llm_recovery_required();
    static EngineError llm_automatic_recovery_exhausted();
    static EngineError llm_postprocess_retry_failed();
    static EngineError llm_timeout(StaticText operation);
    static EngineError llm_disconnected(StaticText reason);
    static EngineError llm_process_unavailable(std::string message);
    static EngineError llm_log_service_name_unknown();
    static EngineError llm_log_service_start_failed(std::string message);
    static EngineError llm_invalid_payload(std::string message);

    EngineError(const EngineError& other);
    EngineError(EngineError&& other) noexcept;
    EngineError& operator=(const EngineError& other);
    EngineError& operator=(EngineError&& other) noexcept;
    ~EngineError() override;

    Kind kind() const noexcept { return kind_; }
    // The kind's name as declared ("NotAvailable").
    std::string_view kind_name() const noexcept { return kind_name(kind_); }
    static std::string_view kind_name(Kind kind) noexcept;

    // The payload fields in declaration order (none for a kind without payload).
    std::size_t payload_size() const noexcept;
    const EngineErrorValue& payload(std::size_t index) const;

    // The wrapped errors of Io and Internet; null for every other kind.
    std::shared_ptr<const IoError> io_error() const noexcept;
    std::shared_ptr<const HttpError> http_error() const noexcept;
    // The first text (owned or static) of the payload, e.g. the text of InternetConnection.
    std::optional<std::string_view> text() const noexcept;

    // The message: fixed English text with the payload fields it names.
    void write_text(std::string& out) const override;
    // The kind's name with its payload: NotFound("x"), InvalidRange { start: 3, end: 1 }.
    void write_debug(std::string& out) const override;
    // Io exposes the cause of its wrapped I/O error; every other kind has none.
    const ErrorObject* source() const noexcept override;

    // The entry "razuvod_engine::error::EngineError" of the front-end's typed bindings,
    // registered on first use; returns a reference to it.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

  private:
    EngineError(Kind kind, std::vector<EngineErrorValue> payload);

    Kind kind_;
    std::vector<EngineErrorValue> payload_;
};

// The engine's earlier name of EngineError.
using Error = EngineError;

// " (137)" for a code, "" for none; the code part of LLMFatalProcess's message.
std::string format_llm_error_code(std::optional<std::int32_t> code);

// The root error of the stack when it is an EngineError (its causes are not looked at).
const EngineError* root_engine_error(const ErrorStack& stack) noexcept;
// Whether the root error of the stack is an EngineError of this kind.
bool root_is(const ErrorStack& stack, EngineError::Kind kind) noexcept;

}  // namespace razuvod::engine
