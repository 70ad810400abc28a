#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "error/engine_error.hpp"
#include "error/nested_error_kinds.hpp"
#include "error_stack/error_object.hpp"
#include "json/types/fwd.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod {
class IoError;
}
namespace razuvod::engine {
class HttpError;
}

namespace razuvod::app {

namespace detail {
// Where Error is declared, for its front-end type definition.
inline constexpr std::source_location ERROR_DECLARED_AT = std::source_location::current();
}  // namespace detail

// The value of OutOfRange: the index asked for and the length it had to stay below.
struct OutOfRangeValues {
    std::uint64_t value = 0;
    std::uint64_t len = 0;

    bool operator==(const OutOfRangeValues&) const = default;
};

// The application's own failure kinds, raised as the root of a new stack or put on top of an
// engine or foreign failure (change_context), and what every command answers through
// CommandError. A value is immutable; copies share the wrapped I/O and HTTP errors.
//
//     return fail(Error::app_data_directory_not_found());
class Error final : public ErrorObject {
  public:
    // In declaration order; the front-end knows a kind only by its name.
    enum class Kind : std::uint8_t {
        Io,
        Connection,
        InternetConnection,
        Other,
        CouldNotGetCpuCount,
        AppDataDirectoryNotSet,
        AppDataDirectoryNotFound,
        EngineNotInitialized,
        ReconnectTargetDeviceNotSet,
        OutOfRange,
        Internal,
        AudioEncoderNotFound,
        TranscriptionModelNotSet,
        DisplayToUser,
        AudioPlaybackSource,
        SaveDirectory,
        Cancel,
        FailedToGetOpenAIAPIKey,
        FailedToSetOpenAIAPIKey,
        KeyNotFound,
        NotInitialized,
        InvalidAIModelType,
        PleaseEnterTitle,
        TitleTooLong,
        SessionNotFound,
        FailedToGetSessionInformation,
        FailedToChangeSessionName,
        OutputDirNotSet,
        DirectoryNotFound,
        Engine,
        SessionStillActive,
        FeatureNotEnabled,
        DictionaryNotAvailable,
        Join,
        InvalidRagSourceType,
        RagChatDatabaseTooNew,
        SourceNotFound,
        IngestReportUnsupportedSourceType,
        ReindexUnsupportedSourceType,
        FolderSourcePathMissing,
        OutputDirNotFound,
    };
    static constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(Kind::OutputDirNotFound) + 1;

    // The payload: nothing, a wrapped foreign error, a text, two numbers, a model, a nested
    // reason or an engine error.
    using Payload = std::variant<std::monostate, std::shared_ptr<const IoError>,
                                 std::shared_ptr<const engine::HttpError>, std::string,
                                 OutOfRangeValues, models::AIModelType, AudioPlaybackSourceError,
                                 SaveDirectoryError, engine::EngineError>;

    // One factory per kind, named after it.
    static Error io(std::shared_ptr<const IoError> error);
    static Error connection(std::shared_ptr<const engine::HttpError> error);
    static Error internet_connection(std::string message);
    static Error other(std::string message);
    static Error could_not_get_cpu_count();
    static Error app_data_directory_not_set();
    static Error app_data_directory_not_found();
    static Error engine_not_initialized();
    static Error reconnect_target_device_not_set();
    static Error out_of_range(std::uint64_t value, std::uint64_t len);
    static Error internal();
    static Error audio_encoder_not_found(std::string encoder);
    static Error transcription_model_not_set();
    static Error display_to_user(std::string message);
    static Error audio_playback_source(AudioPlaybackSourceError error);
    static Error save_directory(SaveDirectoryError error);
    static Error cancel();
    static Error failed_to_get_openai_api_key();
    static Error failed_to_set_openai_api_key();
    static Error key_not_found();
    static Error not_initialized(std::string what);
    static Error invalid_ai_model_type(models::AIModelType model);
    static Error please_enter_title();
    static Error title_too_long();
    static Error session_not_found();
    static Error failed_to_get_session_information();
    static Error failed_to_change_session_name();
    static Error output_dir_not_set();
    static Error directory_not_found();
    static Error engine(engine::EngineError error);
    static Error session_still_active();
    static Error feature_not_enabled(std::string feature);
    static Error dictionary_not_available();
    static Error join(std::string failure);
    static Error invalid_rag_source_type(std::string kind);
    static Error rag_chat_database_too_new();
    static Error source_not_found();
    static Error ingest_report_unsupported_source_type();
    static Error reindex_unsupported_source_type();
    static Error folder_source_path_missing();
    // The chosen output folder is not an existing folder; the text names it.
    static Error output_dir_not_found(std::string folder);

    Kind kind() const noexcept { return kind_; }
    // The kind's name as declared ("OutOfRange"): the JSON "type".
    std::string_view kind_name() const noexcept { return kind_name(kind_); }
    static std::string_view kind_name(Kind kind) noexcept;
    // Whether the application's crash-report filter lets this kind be reported.
    static bool is_reported(Kind kind) noexcept;

    const Payload& payload() const noexcept { return payload_; }

    // The kind's text with its payload ("Out of range: 5 len: 3"); Io, Connection, Engine and
    // the nested reasons show the wrapped error's own text.
    void write_text(std::string& out) const override;
    // The kind's name with its payload: Cancel, Other("x"), OutOfRange(5, 3),
    // SaveDirectory { error: NotFound }, Engine { error: NotFound("x") }.
    void write_debug(std::string& out) const override;
    // The wrapped error's own cause for Io and Connection; none for every other kind.
    const ErrorObject* source() const noexcept override;

    // The entry "razuvod_lib::error::Error" of the front-end's typed bindings.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

  private:
    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace razuvod::app
