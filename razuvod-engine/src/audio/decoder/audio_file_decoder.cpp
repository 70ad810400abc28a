/*
 * Picks a reader by the file's extension and passes its result on. Each public method looks the
 * extension up first and fails before any reader runs if it names no known format. Whole-file
 * decoding and metadata then choose one reader per format, with Aac and Mp4 sharing one, while the
 * mono path hands the format on to a single function.
 */
#include "audio/decoder/audio_file_decoder.hpp"

#include "audio/decoder/format.hpp"
#include "audio/decoder/readers.hpp"
#include "error/engine_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

// The extension as written and its format; the format is empty when it is not decodable. An
// extension that is not UTF-8 is not looked up and is named "unknown", like a missing one.
struct Extension {
    std::string text = "unknown";
    std::optional<DecodableFormat> format;
};

Extension extension_of(const std::filesystem::path& path) {
    Extension out;
    std::string ext = path.extension().string();
    // A name such as "clip." has the extension ".", which is too short to hold a name and so stays
    // "unknown".
    if (ext.size() > 1 && utf8::is_valid(ext)) {
        out.text = ext.substr(1);
        // The text is kept even when the lookup finds nothing, so "notes.txt" is reported as
        // "txt".
        out.format = decodable_format_from_extension(out.text);
    }
    return out;
}

}  // namespace

Result<AudioSampleUnsized> AudioFileDecoder::decode_file() const {
    Extension ext = extension_of(path_);
    if (!ext.format)
        return fail(EngineError::unsupported_file_format(ext.text));
    switch (*ext.format) {
        case DecodableFormat::Wav:
            return add_caller(decode_wav(path_));
        case DecodableFormat::Mp3:
            return add_caller(decode_mp3(path_));
        case DecodableFormat::Ogg:
            return add_caller(decode_ogg(path_));
        case DecodableFormat::Aac:
        case DecodableFormat::Mp4:
            return add_caller(decode_aac_mp4(path_));
    }
    // Reached only if the format matches no case. Leaving out a default lets compilers warn when a
    // new format is not handled.
    return fail(EngineError::unsupported_file_format(ext.text));
}

Result<AudioSampleUnsized> AudioFileDecoder::decode_file_mono(std::uint32_t sample_rate) const {
    Extension ext = extension_of(path_);
    if (!ext.format)
        return fail(EngineError::unsupported_file_format(ext.text));
    return add_caller(decode_mono(path_, *ext.format, sample_rate));
}

Result<AudioSpec> AudioFileDecoder::get_metadata() const {
    Extension ext = extension_of(path_);
    if (!ext.format)
        return fail(EngineError::unsupported_file_format(ext.text));
    switch (*ext.format) {
        case DecodableFormat::Wav:
            return add_caller(get_wav_metadata(path_));
        case DecodableFormat::Mp3:
            return add_caller(get_mp3_metadata(path_));
        case DecodableFormat::Ogg:
            return add_caller(get_ogg_metadata(path_));
        case DecodableFormat::Aac:
        case DecodableFormat::Mp4:
            return add_caller(get_aac_mp4_metadata(path_));
    }
    return fail(EngineError::unsupported_file_format(ext.text));
}

}  // namespace razuvod::engine
