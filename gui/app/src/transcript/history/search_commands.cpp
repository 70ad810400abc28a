/*
 * Runs the content search, the reset of its progress text and the opening of a session's folder.
 * Each body is a lambda handed to process_result_async, and what the lambda returns or fails with
 * becomes the command's answer. The search reports back through UI events sent with the app
 * handle. The folder command reads the history entry first and then goes from the surest place to
 * the weakest: the recorded folder, a folder name built from the session's time, the output
 * folder.
 */
#include "transcript/history/search_commands.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "transcript/history/content_search.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/log_target.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace fs = std::filesystem;
using transcript::LOG_TARGET;

constexpr std::size_t DEFAULT_MAX_RESULTS = 50;
// Session folders are named after their local start time in this form.
constexpr const char* SESSION_FOLDER_FORMAT = "%Y-%m-%d_%H-%M-%S";
// The guesses tried when no folder bears the exact time, in this order.
constexpr std::array<int, 5> GUESS_OFFSETS_SECONDS = {-2, -1, 0, 1, 2};

// The error_code overload keeps a failed lookup from throwing; it yields false, so a path that
// cannot be examined counts as missing.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string session_folder_name(engine::SystemNanoseconds instant) {
    return engine::format_local(engine::LocalDateTime::from_instant(instant),
                                SESSION_FOLDER_FORMAT);
}

// The folder under `output_dir` named after the session's time, to within two seconds, or the
// output folder itself.
fs::path guess_session_folder(const fs::path& output_dir, engine::SystemNanoseconds started) {
    // The exact name goes first because the offsets below start at -2: without this step, a
    // session folder from two seconds earlier would win over the right one.
    const std::string exact = session_folder_name(started);
    if (path_exists(output_dir / exact)) {
        RZ_INFO(LOG_TARGET, "Using guessed path based on timestamp: {}", exact);
        return output_dir / exact;
    }
    // The offset is added to the instant, not to the text, so it carries over: 10-00-59 with +2
    // gives 10-01-01. When several names exist, the first in list order wins, so a folder one
    // second early is taken before one that is one second late.
    for (const int offset : GUESS_OFFSETS_SECONDS) {
        const std::string name = session_folder_name(started + std::chrono::seconds(offset));
        if (path_exists(output_dir / name)) {
            RZ_INFO(LOG_TARGET, "Found path with {} second offset: {}", offset, name);
            return output_dir / name;
        }
    }
    // Returned without a check that it exists; the caller has to test it.
    return output_dir;
}

Result<void> open_logged(const transcript::FolderOpener& open, const fs::path& folder,
                         std::string_view success, std::string_view failure) {
    Result<void> opened = open(folder);
    if (opened) {
        RZ_INFO(LOG_TARGET, "{}", success);
    } else {
        // The underlying error is logged here because change_context below gives the caller the
        // general OpenFailed in its place.
        RZ_ERROR(LOG_TARGET, "{}: {}", failure, opened.error().debug_string());
    }
    RZ_TRACE(LOG_TARGET, "Path: {}", folder.string());
    return change_context(std::move(opened),
                          [] { return Error::save_directory(SaveDirectoryError::OpenFailed); });
}

}  // namespace

CommandResult<List<TranscriptTextSearchResult>> transcript_search_transcript_content(
    HistoryState& state, Text search_term, Opt<Usize> max_results, AppHandle app_handle) {
    return process_result_async([&]() -> Result<List<TranscriptTextSearchResult>> {
        const auto progress = [&app_handle](std::string text) {
            (void)events::emit(app_handle,
                               events::TranscriptSearchProgressEvent{.text = std::move(text)});
        };
        // Only an absent limit becomes the default; a given 0 is passed on as 0.
        return transcript::search_transcript_content(
            state, search_term, max_results ? max_results->value : DEFAULT_MAX_RESULTS, progress);
    });
}

CommandResult<Unit> transcript_clear_search_progress(AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        // Unlike the progress texts of a running search, a failed emission here fails the command.
        RZ_TRY(events::emit(app_handle, events::TranscriptSearchProgressEvent{.text = ""}));
        return Unit{};
    });
}

CommandResult<Unit> transcript_open_session_folder(HistoryState& state,
                                                   EngineSettings& engine_settings,
                                                   Text session_id) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_INFO(LOG_TARGET, "Opening session folder for: {}", session_id);
        const auto history = state.read();
        // A failed query leaves through RZ_TRY with its own error, while an unknown id is a
        // successful query with an empty entry.
        const auto entry = RZ_TRY(history->history_db().get_history(session_id));
        if (!entry) {
            return fail(Error::session_not_found());
        }
        const transcript::FolderOpener& open = state.open_folder();
        // Once the recorded folder is found to exist, its result is final: if opening fails, the
        // command fails and no guess is tried.
        if (entry->session_output_dir && path_exists(*entry->session_output_dir)) {
            RZ_TRY(open_logged(open, *entry->session_output_dir,
                               "Successfully opened session_output_dir",
                               "Failed to open session_output_dir"));
            return Unit{};
        }

        // The path is copied out in a single statement, so the temporary from lock() is gone
        // before the file system is searched.
        const std::optional<fs::path> output_dir = engine_settings.lock()->output_dir;
        if (!output_dir) {
            return fail(Error::output_dir_not_set());
        }
        const engine::LocalDateTime started = entry->started_at.value_or(entry->created_at);
        const fs::path chosen = guess_session_folder(*output_dir, started.instant);
        // This also covers the output folder itself, which the guess returns unchecked and which
        // may have been removed since it was set.
        if (path_exists(chosen)) {
            RZ_TRY(open_logged(open, chosen, "Successfully opened session folder",
                               "Failed to open session folder"));
            return Unit{};
        }
        // The guess falls back to the output folder, so nothing is left to open.
        return fail(Error::directory_not_found());
    });
}

}  // namespace razuvod::app::commands::bodies
