/*
 * Compares an installed model's files with the catalogue's SHA-256 digests and deletes the model
 * when one does not match. The entry point returns early for a model that is not completely
 * installed; otherwise run_check walks the files this machine needs, check_file decides each one,
 * and clean_up runs once after the walk if a file was bad. The record of past checks is shared:
 * check_file and clean_up each take its lock themselves, and run_check holds none between files.
 * Errors travel up as results, and the entry point turns them into the closing Error event.
 */
#include "model/hash_check.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "events/model_events.hpp"
#include "events/ui_event.hpp"
#include "foreign/io_error.hpp"
#include "json/debug_text.hpp"
#include "json/types/type_description.hpp"
#include "log/log.hpp"
#include "model/log_target.hpp"
#include "model/remove_model.hpp"
#include "model/sha256.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "utf8/path_text.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::model {
namespace {

namespace fs = std::filesystem;
using events::CheckAiModelHashStatus;
using models::AIModelType;
using models::FileHash;
using models::HfHubFile;

// An event the shell cannot deliver is dropped; the check does not depend on it.
void send_check_event(const AppHandle& app, CheckAiModelHashStatus status,
                      std::optional<AIModelType> model = std::nullopt, float progress = 0.0f) {
    (void)events::emit(app, events::CheckAiModelHashEvent{
                                .status = status, .model_type = model, .progress = progress});
}

// The path as record key: ill-formed UTF-8 replaced.
using utf8::path_text;

CheckedTime modification_time(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_mtim.tv_sec),
            static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

std::string optional_debug(const std::optional<CheckedTime>& time) {
    return time ? "Some(" + json::debug_text(*time) + ")" : "None";
}

// Waits for the pool's task, which owns its copy of the path. Two failures can come back: the task
// itself could not be joined, or the result inside it holds the hashing error.
Result<std::string> hash_on_blocking_pool(const fs::path& path) {
    auto joined = rt::spawn_blocking([path] { return get_sha256_hash(path); }).join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    return std::move(*joined);
}

// What a check looks at: the entries this machine needs and their files.
struct CheckList {
    std::vector<HfHubFile> entries;
    // Counts files rather than entries, because it is the divisor of the progress fraction in
    // run_check.
    std::size_t file_count = 0;
};

CheckList check_list(const std::vector<HfHubFile>& files) {
    CheckList list;
    for (const HfHubFile& entry : files) {
        if (models::is_needed_here(entry)) {
            list.file_count += entry.file_hashes.size();
            list.entries.push_back(entry);
        }
    }
    return list;
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        return std::unexpected(to_error_stack(error));
    }
    return resolved;
}

// Bad leads to deletion of the whole model, so it is kept for a wrong digest or a failed stat;
// other failures travel as errors, which delete nothing.
enum class FileVerdict { Verified, Bad };

// Checks one file under the record's lock, recording a match.
Result<FileVerdict> check_file(const FileHash& file, const fs::path& canonical, bool force,
                               const fs::path& record_path, ManagedModelHashCheckedData& checked) {
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0) {
        return FileVerdict::Bad;
    }
    if (!file.hash) {
        return fail(Error::other(fmt::format("Model file has no digest yet: {}", file.file)));
    }
    // Held through hashing and saving, so another check on the same record waits and the lookup,
    // the update and the saved file stay consistent.
    std::lock_guard lock(checked.lock);
    const std::string key = path_text(canonical);
    const auto recorded = checked.record.checked_dates.find(key);
    const std::optional<CheckedTime> recorded_time =
        recorded == checked.record.checked_dates.end()
            ? std::nullopt
            : std::optional(recorded->second.checked_date);
    const CheckedTime modified = modification_time(info);
    RZ_TRACE(LOG_TARGET, "Check hash: {} {} {}", file.debug_string(), optional_debug(recorded_time),
             json::debug_text(modified));
    // Equal times count as unchanged: a file recorded at second 100 is skipped while its time is
    // still 100, and hashed again once it is 101. With force the digest is computed whatever the
    // record says.
    if (recorded_time && !force && *recorded_time >= modified) {
        RZ_TRACE(LOG_TARGET, "Skip hash check: {}", file.debug_string());
        return FileVerdict::Verified;
    }
    std::string digest = RZ_TRY(hash_on_blocking_pool(canonical));
    if (digest != *file.hash) {
        return FileVerdict::Bad;
    }
    const fs::path resolved = RZ_TRY(canonical_path(canonical));
    // The time stored was read before hashing, so a file modified during the hash shows a newer
    // time and is hashed again at the next check.
    ModelHashCheckedData::set_checked_date(
        checked.record, FileHashData{path_text(resolved), std::move(digest), modified});
    // Saving after each match keeps the finished files recorded even if a later file ends the
    // check with an error.
    RZ_TRY(ModelHashCheckedData::save(checked.record, record_path));
    return FileVerdict::Verified;
}

// Drops the record entries of every file of the model and deletes its files and folders,
// every entry whatever its machine. A path that cannot be deleted does not stop the others;
// the first such failure is returned once the record is saved.
Result<void> clean_up(const ModelFolder& folder, const std::vector<HfHubFile>& files,
                      const fs::path& record_path, ManagedModelHashCheckedData& checked) {
    std::lock_guard lock(checked.lock);
    std::optional<ErrorStack> first_failure;
    for (const HfHubFile& entry : files) {
        for (const FileHash& file : entry.file_hashes) {
            std::error_code error;
            const fs::path path = file.get_path(folder.data_dir);
            // The keys are erased before remove_path runs, since links in the path can be resolved
            // only while they exist. The resolved form is the key check_file uses; the unresolved
            // one is dropped as well.
            checked.record.checked_dates.erase(path_text(fs::weakly_canonical(path, error)));
            checked.record.checked_dates.erase(path_text(path));
        }
        if (auto removed = remove_path(entry.get_path(folder.data_dir));
            !removed && !first_failure) {
            first_failure = std::move(removed).error();
        }
    }
    // A failed save is returned at once and takes precedence over a deletion failure noted above.
    RZ_TRY(ModelHashCheckedData::save(checked.record, record_path));
    if (first_failure) {
        return std::unexpected(std::move(*first_failure));
    }
    return {};
}

// Steps from the opening event to the closing one; an error leaves the closing event to the
// caller.
Result<bool> run_check(const ModelFolder& folder, AIModelType model, bool force,
                       ManagedModelHashCheckedData& checked, const AppHandle& app) {
    const std::vector<HfHubFile> files = models::get_files(folder.catalogue, model);
    send_check_event(app, CheckAiModelHashStatus::Progressing);
    const CheckList list = check_list(files);
    const fs::path record_path = folder.data_dir / MODEL_HASH_CHECKED_DATA_FILE;
    std::size_t started = 0;
    bool failed = false;
    for (const HfHubFile& entry : list.entries) {
        for (const FileHash& file : entry.file_hashes) {
            // A path that cannot be resolved, such as a missing file, ends the check with an error
            // here, before check_file could judge it Bad and cause a deletion.
            const fs::path canonical = RZ_TRY(canonical_path(file.get_path(folder.data_dir)));
            // The fraction counts files started before this one: four files report 0, 0.25, 0.5
            // and 0.75. The divisor cannot be zero, as this line is reached only for a counted
            // file.
            send_check_event(app, CheckAiModelHashStatus::Progressing, model,
                             static_cast<float>(started) / static_cast<float>(list.file_count));
            ++started;
            if (RZ_TRY(check_file(file, canonical, force, record_path, checked)) ==
                FileVerdict::Bad) {
                failed = true;
                // Leaves only this entry's remaining files unchecked; the walk goes on with the
                // next entry.
                break;
            }
        }
    }
    send_check_event(app, CheckAiModelHashStatus::Progressing);
    if (failed) {
        // Takes the unfiltered file list, so entries meant for other machines are deleted too.
        RZ_TRY(clean_up(folder, files, record_path, checked));
    }
    send_check_event(app,
                     failed ? CheckAiModelHashStatus::Failed : CheckAiModelHashStatus::Success);
    return !failed;
}

}  // namespace

Result<bool> check_model_hash(const ModelFolder& folder, AIModelType model, bool force,
                              ManagedModelHashCheckedData& checked, const AppHandle& app) {
    if (!models::is_available(folder.catalogue, model, folder.data_dir)) {
        return true;
    }
    Result<bool> checked_ok = run_check(folder, model, force, checked, app);
    RZ_INFO(LOG_TARGET, "Checked transcription model hash");
    if (!checked_ok) {
        send_check_event(app, CheckAiModelHashStatus::Error);
    }
    return checked_ok;
}

}  // namespace razuvod::app::model
