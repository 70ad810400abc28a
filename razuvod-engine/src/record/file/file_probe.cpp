/*
 * Tries a file out before it is recorded from, in steps of rising cost: the extension, then the
 * header, then a first decoded chunk. The first step that fails ends the check with a refusal
 * naming the file and the reason.
 */
#include "record/file/file_probe.hpp"

#include <fmt/format.h>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/format.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "record/file/decoded_streaming.hpp"
#include "record/file/file_device.hpp"

namespace razuvod::engine {
namespace {

// A path ending in a separator has no file name, so the whole path is shown instead.
Result<void> refuse(const std::filesystem::path& path, std::string_view reason) {
    std::string name = path.filename().string();
    return fail(EngineError::audio_decoding(
        fmt::format("{}: {}", name.empty() ? path.string() : name, reason)));
}

// The decoder's own words for why it refused, without its kind's prefix: the kind is said once,
// by the refusal.
std::string reason_of(const ErrorStack& error) {
    if (const EngineError* engine = root_engine_error(error)) {
        if (std::optional<std::string_view> text = engine->text())
            return std::string(*text);
        return engine->to_string();
    }
    // No engine error lies at the root, so the whole stack is printed.
    return fmt::format("{}", error);
}

}  // namespace

Result<void> probe_audio_file(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension.size() <= 1 || !decodable_format_from_extension(extension.substr(1)))
        return refuse(path, fmt::format("unsupported file format: {}",
                                        extension.empty() ? "no extension" : extension));
    Result<AudioSpec> spec = AudioFileDecoder(path).get_metadata();
    if (!spec)
        return refuse(path, reason_of(spec.error()));
    // Reads the same chunk size as the device's task. This decoder is local, so the probe does not
    // move the position playback starts from.
    SequentialStreamingDecoder decoder(path, spec->channels);
    Result<PlanarSamples> first = decoder.read_next_chunk(FileAudioStreamDevice::kChunkFrames);
    if (!first)
        return refuse(path, reason_of(first.error()));
    // A readable header does not prove there are frames; an empty first chunk means the end came
    // at once.
    if (first->empty() || first->front().empty())
        return refuse(path, "the file holds no audio");
    return {};
}

}  // namespace razuvod::engine
