/*
 * Finds and checks the audio files behind playback. One function looks up a device's recording in
 * a session folder, another confines a recording to its folder, and a third resolves the source
 * audio of a file input. The search treats file system errors as absence, while the two
 * canonicalising functions report them to the caller.
 */
#include "transcript/paths/recording_paths.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "engine_setup/file_stem.hpp"
#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::app::transcript {
namespace {

namespace fs = std::filesystem;

// The recording writers' formats, in the order a recording is looked for.
constexpr std::array<std::string_view, 3> RECORDING_EXTENSIONS = {"wav", "ogg", "m4a"};

// The error code overload keeps a failed query from throwing. It then yields false, so a folder
// that cannot be examined looks the same as a missing one.
bool is_existing_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_existing_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

Result<fs::path> canonical(const fs::path& path, Location where) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    return resolved;
}

// The source's failure with the I/O error as its cause.
std::unexpected<ErrorStack> playback_source_failure(AudioPlaybackSourceError reason,
                                                    std::error_code cause, Location where) {
    return std::unexpected(to_error_stack(IoError(cause), where)
                               .add_error_no_display(Error::audio_playback_source(reason), where));
}

// True when the comparison uses up every component of `folder`: /a/b/x.wav against /a/b stops at
// the folder's end. Equal paths count as inside too. Both paths must already be canonical, because
// ".." is compared as an ordinary name and /a/b/../c would pass for /a/b.
bool is_inside(const fs::path& file, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first ==
           folder.end();
}

}  // namespace

std::optional<fs::path> find_audio_recording(const fs::path& folder, std::string_view device_name) {
    if (!is_existing_directory(folder)) {
        return std::nullopt;
    }
    const std::string stem = setup::safe_file_stem(device_name);
    // The array's order decides between several recordings of one device: with both an .ogg and an
    // .m4a present, the .ogg is returned.
    for (const std::string_view extension : RECORDING_EXTENSIONS) {
        fs::path candidate = folder / (stem + "." + std::string(extension));
        if (is_existing_regular_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<std::optional<fs::path>> canonicalize_recording_path(const fs::path& folder,
                                                            const fs::path& recording,
                                                            Location where) {
    const fs::path canonical_folder = RZ_TRY_AT(where, canonical(folder, where));
    fs::path canonical_recording = RZ_TRY_AT(where, canonical(recording, where));
    // Lying outside is a success with an empty value, not an error, so callers have to test the
    // optional as well as the result.
    if (!is_inside(canonical_recording, canonical_folder)) {
        return std::nullopt;
    }
    return canonical_recording;
}

Result<fs::path> canonicalize_file_audio_source(const fs::path& source, Location where) {
    std::error_code error;
    fs::path resolved = fs::canonical(source, error);
    if (error) {
        // A link whose target is gone also counts as not found, since resolving follows it.
        return playback_source_failure(error == std::errc::no_such_file_or_directory
                                           ? AudioPlaybackSourceError::SourceNotFound
                                           : AudioPlaybackSourceError::OpenFailed,
                                       error, where);
    }
    const fs::file_status status = fs::status(resolved, error);
    if (error) {
        return playback_source_failure(AudioPlaybackSourceError::OpenFailed, error, where);
    }
    // A folder, for example, resolves and is examined without error and is turned away only here,
    // so this failure has no I/O error to carry as its cause.
    if (!fs::is_regular_file(status)) {
        return fail(Error::audio_playback_source(AudioPlaybackSourceError::OpenFailed), where);
    }
    return resolved;
}

}  // namespace razuvod::app::transcript
