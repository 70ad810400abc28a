/*
 * Rebuilds the history row of an unfinished session from the files it left. The database supplies
 * the counts and a first length, the recordings in the output folder supply their decoded lengths,
 * and the file sizes are added up. recounted_interrupted_entry drives the other functions and
 * returns the changed row. A database that cannot be opened or counted fails the whole recount,
 * while an unreadable recording only leaves its length out.
 */
#include "services/transcript_manager/interrupted_session.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "audio/decoder/format.hpp"
#include "audio/decoder/readers.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "transcript_data/instance/session_counts.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "razuvod_engine::transcribe::transcript_manager";

// The formats the recording writers produce.
constexpr std::array<std::string_view, 3> RECORDING_EXTENSIONS = {".wav", ".ogg", ".m4a"};

std::uintmax_t size_or_zero(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // A missing or unreadable file counts as 0 bytes, so a size never fails the recount.
    return error ? 0 : size;
}

}  // namespace

std::vector<fs::path> session_recordings(const std::optional<fs::path>& output_dir) {
    std::vector<fs::path> recordings;
    std::error_code error;
    if (!output_dir || !fs::is_directory(*output_dir, error)) {
        return recordings;
    }
    // The error_code forms keep the walk from throwing: a listing error ends it with the files
    // found so far.
    for (fs::directory_iterator it(*output_dir, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& file = it->path();
        // The comparison is exact, so an extension in capitals such as ".WAV" is passed over.
        if (std::ranges::find(RECORDING_EXTENSIONS, file.extension().string()) !=
                RECORDING_EXTENSIONS.end() &&
            it->is_regular_file(error)) {
            recordings.push_back(file);
        }
    }
    std::ranges::sort(recordings);
    return recordings;
}

std::uintmax_t recordings_size(const std::optional<fs::path>& output_dir) {
    std::uintmax_t size = 0;
    for (const fs::path& recording : session_recordings(output_dir)) {
        size += size_or_zero(recording);
    }
    return size;
}

Result<std::chrono::nanoseconds> recording_length(const fs::path& recording, Location where) {
    const std::string extension = recording.extension().string();
    // The lookup gets the extension without its dot, "wav" for ".wav"; substr(1) on an empty
    // string would throw, hence the check.
    const std::optional<DecodableFormat> format =
        decodable_format_from_extension(extension.empty() ? extension : extension.substr(1));
    if (!format) {
        return fail(EngineError::invalid_parameter(recording.string()), where);
    }
    std::unique_ptr<AudioBlockDecoder> reader = RZ_TRY_AT(where, open_reader(recording, *format));
    const std::uint32_t rate = reader->spec().sample_rate;
    std::uint64_t frames = 0;
    // One vector per channel of the stream, emptied after each block: only the count is kept.
    AudioSampleUnsized::Channels block(std::max<std::size_t>(reader->spec().channels, 1));
    while (RZ_TRY_AT(where, reader->decode_next(block))) {
        // The first channel stands for the whole block in the frame count; it exists even if the
        // stream names no channels, as the block has at least one vector.
        frames += block.front().size();
        for (std::vector<float>& channel : block) {
            channel.clear();
        }
    }
    if (rate == 0) {
        return std::chrono::nanoseconds::zero();
    }
    // Divided as doubles to keep fractions: 66150 frames at 44100 Hz are 1.5 s, where whole
    // numbers would give 1.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
}

Result<TranscriptHistoryEntry> recounted_interrupted_entry(TranscriptHistoryEntry entry,
                                                           Location where) {
    std::chrono::nanoseconds length{};
    std::uintmax_t size = 0;
    // Without a database the row's counts stay as they were and only the recordings give a length.
    if (entry.data_file_path) {
        const fs::path database(*entry.data_file_path);
        size += size_or_zero(database);
        TranscriptInstance instance = RZ_TRY_AT(where, TranscriptInstance::create(database));
        const SessionCounts counts = RZ_TRY_AT(where, count_session(instance));
        entry.speaker_count = static_cast<std::int64_t>(counts.speaker_count);
        entry.segment_count = counts.segment_count;
        entry.device_count = static_cast<std::int64_t>(counts.device_count);
        length = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(instance.get_duration_seconds()));
    }
    const std::optional<fs::path> output_dir =
        entry.session_output_dir ? std::optional(fs::path(*entry.session_output_dir))
                                 : std::nullopt;
    size += recordings_size(output_dir);
    for (const fs::path& recording : session_recordings(output_dir)) {
        // A recording the decoder cannot read at all adds nothing to the length.
        if (Result<std::chrono::nanoseconds> read = recording_length(recording); read) {
            // The longest counts, not the sum: 50 s from the database with recordings of 61.7 s
            // and 61.2 s gives 61.7 s, stored below as 61.
            length = std::max(length, *read);
        } else {
            RZ_WARN(LOG_TARGET, "Unreadable recording {}: {}", recording.string(),
                    read.error().debug_string());
        }
    }
    entry.duration_seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    entry.file_size_bytes = static_cast<std::int64_t>(size);
    return entry;
}

}  // namespace razuvod::engine
