/*
 * Names a recording's output files and attaches them to a capture pipeline. OutputStems hands out
 * a distinct stem per input, and setup_file_outputs combines a stem with the session directory and
 * an extension for each chosen output. The claimed stems are the state that keeps two inputs of
 * the same name from sharing a file, so one OutputStems has to serve the whole session.
 */
#include "engine_setup/capture_outputs.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine_setup/file_stem.hpp"
#include "engine_setup/log_target.hpp"
#include "error/error.hpp"
#include "log/log.hpp"

namespace razuvod::app::setup {

// The first claim of a stem "mic" gives "mic", the next "mic_1", then "mic_2". Numbered names are
// checked as well, so a "mic_1" already taken by another input is passed over.
std::string OutputStems::claim(std::string_view input_name) {
    const std::string stem = safe_file_stem(input_name);
    std::string candidate = stem;
    for (std::size_t number = 1; taken_.contains(candidate); ++number) {
        candidate = fmt::format("{}_{}", stem, number);
    }
    taken_.insert(candidate);
    return candidate;
}

namespace {

Result<std::string> audio_extension(ManagedSettings& settings) {
    // The settings lock lasts only for this statement; the copy is used afterwards.
    std::string encoder = settings.lock()->audio_encoder;
    // The encoder's name becomes the file extension, so an unknown one is refused before a path is
    // built.
    if (!is_audio_encoder(encoder)) {
        return fail(Error::audio_encoder_not_found(std::move(encoder)));
    }
    return encoder;
}

}  // namespace

Result<void> setup_file_outputs(engine::AudioPipeline& pipeline, const std::string& stem,
                                const engine::AudioSpec& spec,
                                const std::vector<AudioDeviceOutputType>& outputs,
                                std::size_t index, const std::filesystem::path& session_dir,
                                ManagedSettings& settings, Location where) {
    RZ_INFO(SETUP_LOG_TARGET, "Adding device: {}", index);
    std::vector<AudioDeviceOutputType> done;
    for (const AudioDeviceOutputType type : outputs) {
        // A type listed twice would attach the same path twice: Audio, Text, Audio sets up two
        // outputs and logs the third as skipped.
        if (std::ranges::find(done, type) != done.end()) {
            RZ_DEBUG(SETUP_LOG_TARGET, "Skipping repeated {} output: {}",
                     audio_device_output_type_name(type), index);
            continue;
        }
        done.push_back(type);
        switch (type) {
            case AudioDeviceOutputType::Audio: {
                const std::string extension = RZ_TRY_AT(where, audio_extension(settings));
                // The extension is appended as text. Replacing it through the path type would
                // shorten a stem such as "v1.2" to "v1". A failure returns here and leaves outputs
                // already attached on the pipeline.
                RZ_TRY_AT(where, pipeline.setup_record_to_file(
                                     session_dir / fmt::format("{}.{}", stem, extension), spec));
                RZ_DEBUG(SETUP_LOG_TARGET, "Adding sound output: {}", index);
                break;
            }
            case AudioDeviceOutputType::Text:
                RZ_TRY_AT(where,
                          pipeline.setup_record_to_file(session_dir / (stem + ".txt"), spec));
                RZ_DEBUG(SETUP_LOG_TARGET, "Adding text output: {}", index);
                break;
        }
    }
    RZ_DEBUG(SETUP_LOG_TARGET, "Add TextSendHandler: id: {}", index);
    return {};
}

}  // namespace razuvod::app::setup
