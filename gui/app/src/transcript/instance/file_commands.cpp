/*
 * Answers the page's file requests for one transcript instance: its save folder, its audio
 * devices, a path for playback and the two exports. Each command passes its key and a lambda to
 * answer_from_released_instance, and the lambda works through the sender it receives. For
 * playback, the device's type picks the route: a file input is checked by its extension, while a
 * recording is looked up in the save folder and must resolve inside it. On both routes the file is
 * added to the playback scope before its path is returned, so the page gets no path whose
 * permission failed.
 */
#include "transcript/instance/file_commands.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "audio/decoder/format.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/instance/instance_answer.hpp"
#include "transcript/paths/playback_scope.hpp"
#include "transcript/paths/recording_paths.hpp"
#include "transcript/paths/save_directory.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace fs = std::filesystem;
using engine::TranscriptInstanceEventSender;

constexpr std::string_view FILE_COMMANDS_LOG_TARGET = "razuvod_lib::transcript::instance";

// File names on Linux may hold bytes that are not valid UTF-8, so the text is repaired before it
// goes to the page.
Text path_text(const fs::path& path) {
    return utf8::repaired(path.native(), utf8::IllFormed::MaximalSubpart);
}

Result<void> allow_in_scope(const AppHandle& app, const fs::path& file) {
    // The scope is looked up in the app's state at each call; when none is registered, the request
    // fails instead of following a null pointer.
    auto* scope = app.state->get<transcript::PlaybackScope>();
    if (scope == nullptr) {
        return fail(Error::not_initialized("PlaybackScope"));
    }
    return scope->allow_file(file);
}

// A file input's source, allowed only when it is audio the decoder reads: the page must not
// load any other file the session database names.
Result<Opt<Text>> allow_file_source(const TranscriptInstanceEventSender& sender,
                                    std::uint64_t position, const AppHandle& app) {
    const std::optional<fs::path> source =
        RZ_TRY(engine::get_audio_device_source_path(sender, position));
    if (!source) {
        return fail(Error::audio_playback_source(AudioPlaybackSourceError::SourcePathMissing));
    }
    // The extension is read from the canonical path, so a link is judged by the file it leads to,
    // not by its own name.
    const fs::path file = RZ_TRY(transcript::canonicalize_file_audio_source(*source));
    const std::string extension = file.extension().string();
    // extension() keeps the dot, so ".wav" is passed on as "wav". A missing extension or a lone
    // dot is shorter than two characters and is refused first; substr(1) on an empty string would
    // throw.
    if (extension.size() < 2 || !engine::decodable_format_from_extension(extension.substr(1))) {
        return fail(Error::audio_playback_source(AudioPlaybackSourceError::OpenFailed));
    }
    // A refusal by the scope reaches the page as the same OpenFailed as an unsuitable extension.
    RZ_TRY(change_context(allow_in_scope(app, file), [] {
        return Error::audio_playback_source(AudioPlaybackSourceError::OpenFailed);
    }));
    return path_text(file);
}

// A recorded device's file in the session folder; none when there is no folder, no recording,
// or the recording resolves outside the folder.
Result<Opt<Text>> allow_recording(const TranscriptInstanceEventSender& sender,
                                  HistoryState& history, const std::string& device_name,
                                  const AppHandle& app) {
    // Failing to resolve the folder is an error, but having no folder is a normal answer of none.
    const std::optional<fs::path> folder =
        RZ_TRY(transcript::resolve_save_directory(sender, history));
    if (!folder) {
        return std::nullopt;
    }
    const std::optional<fs::path> recording =
        transcript::find_audio_recording(*folder, device_name);
    if (!recording) {
        return std::nullopt;
    }
    // Two outcomes are nested here: the Result fails when the path cannot be canonicalized, and
    // the optional inside it is empty when the recording lies outside the folder. Both are logged
    // and answered with none, so the page sees a device without a recording, not an error.
    Result<std::optional<fs::path>> inside =
        transcript::canonicalize_recording_path(*folder, *recording);
    if (!inside) {
        RZ_WARN(FILE_COMMANDS_LOG_TARGET,
                ::razuvod::log::Fields{{"error", inside.error().debug_string()}},
                "Failed to canonicalize audio recording path");
        return std::nullopt;
    }
    if (!*inside) {
        RZ_WARN(FILE_COMMANDS_LOG_TARGET, "Audio recording resolved outside its output directory");
        return std::nullopt;
    }
    // From here on a failure is no longer turned into none: a missing or refusing scope fails the
    // command.
    RZ_TRY(allow_in_scope(app, **inside));
    return path_text(**inside);
}

}  // namespace

CommandResult<Unit> transcript_instance_open_save_directory(HistoryState& state,
                                                            TranscriptInstanceKeyView key) {
    return answer_from_released_instance(
        key, [&](const TranscriptInstanceEventSender& sender) -> Result<void> {
            // An empty folder is not refused here; it is handed on, and open_save_directory has to
            // deal with it.
            const std::optional<fs::path> folder =
                RZ_TRY(transcript::resolve_save_directory(sender, state));
            return transcript::open_save_directory(folder, state.open_folder());
        });
}

CommandResult<List<AudioDeviceInfo>> transcript_instance_get_audio_devices(
    TranscriptInstanceKeyView key) {
    return answer_from_released_instance(key, [](const TranscriptInstanceEventSender& sender) {
        return engine::get_audio_devices(sender);
    });
}

CommandResult<Opt<Text>> transcript_instance_get_audio_recording_path(HistoryState& state,
                                                                      TranscriptInstanceKeyView key,
                                                                      Usize device_id,
                                                                      AppHandle app_handle) {
    return answer_from_released_instance(
        key, [&](const TranscriptInstanceEventSender& sender) -> Result<Opt<Text>> {
            const std::vector<AudioDeviceInfo> devices = RZ_TRY(engine::get_audio_devices(sender));
            // `device_id` is a position in the list just fetched: with two devices, 0 and 1 pass
            // and 2 is out of range. The check must come before the indexing below, which does
            // none of its own.
            if (device_id.value >= devices.size()) {
                return fail(Error::out_of_range(device_id.value, devices.size()));
            }
            const AudioDeviceInfo& device = devices[device_id.value];
            // A file input is found by its position through the engine, any other device by its
            // name in the save folder.
            if (device.device_type == engine::AudioDeviceType::File) {
                return allow_file_source(sender, device_id.value, app_handle);
            }
            return allow_recording(sender, state, device.name, app_handle);
        });
}

CommandResult<Unit> transcript_instance_export_transcript_to_file(TranscriptInstanceKeyView key,
                                                                  Text path,
                                                                  TranscriptExportConfig config) {
    return answer_from_released_instance(key, [&](const TranscriptInstanceEventSender& sender) {
        // `path` is captured by reference and moved from, so the lambda can be run only once with
        // the right path.
        return engine::export_transcript(sender, fs::path(std::move(path)), config);
    });
}

CommandResult<Unit> transcript_instance_export_summaries_to_file(
    TranscriptInstanceKeyView key, Text path, TranscriptSummaryExportConfig config) {
    return answer_from_released_instance(key, [&](const TranscriptInstanceEventSender& sender) {
        // The path is consumed here too, which again allows a single run of the lambda.
        return engine::export_summaries(sender, fs::path(std::move(path)), config);
    });
}

}  // namespace razuvod::app::commands::bodies
