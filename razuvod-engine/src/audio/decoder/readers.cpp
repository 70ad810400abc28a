#include "audio/decoder/readers.hpp"

#include <memory>

#include "audio/decoder/decoded_sample_store.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "audio/decoder/vorbis_decoder.hpp"

namespace razuvod::engine {
namespace {

// Decodes to the end. The audio grows with what is decoded: the length a header states is the
// file's claim and may be far beyond the audio it holds.
Result<AudioSampleUnsized> decode_all(AudioBlockDecoder& decoder) {
    return without_bad_alloc([&]() -> Result<AudioSampleUnsized> {
        const AudioSpec spec = decoder.spec();
        AudioSampleUnsized::Channels block(spec.channels);
        DecodedSampleStore store(spec.channels);
        while (RZ_TRY(decoder.decode_next(block)))
            store.append(block);
        return AudioSampleUnsized::create(std::move(store).take(), spec);
    });
}

Result<AudioSampleUnsized> decode_with_ffmpeg(const std::filesystem::path& path,
                                              const PacketDecoder::Options& options) {
    PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, options));
    return decode_all(decoder);
}

// Probes and decodes the first frame, whose channels and rate are the track's.
Result<AudioSpec> ffmpeg_metadata(const std::filesystem::path& path,
                                  const PacketDecoder::Options& options) {
    PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, options));
    return decoder.spec();
}

}  // namespace

Result<AudioSampleUnsized> decode_wav(const std::filesystem::path& path) {
    return decode_with_ffmpeg(path, {.probe_failure = "Failed to probe WAV file", .wav = true});
}
Result<AudioSampleUnsized> decode_mp3(const std::filesystem::path& path) {
    return decode_with_ffmpeg(path, {.probe_failure = "Failed to probe MP3 file"});
}
Result<AudioSampleUnsized> decode_aac_mp4(const std::filesystem::path& path) {
    return decode_with_ffmpeg(path, {.probe_failure = "Failed to probe AAC/MP4 file"});
}
Result<AudioSpec> get_wav_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, {.probe_failure = "Failed to probe WAV file", .wav = true});
}
Result<AudioSpec> get_mp3_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, {.probe_failure = "Failed to probe MP3 file"});
}
Result<AudioSpec> get_aac_mp4_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, {.probe_failure = "Failed to probe AAC/MP4 file"});
}

Result<AudioSampleUnsized> decode_ogg(const std::filesystem::path& path) {
    std::unique_ptr<VorbisDecoder> decoder = RZ_TRY(VorbisDecoder::open(path));
    return decode_all(*decoder);
}

Result<AudioSpec> get_ogg_metadata(const std::filesystem::path& path) {
    std::unique_ptr<VorbisDecoder> decoder = RZ_TRY(VorbisDecoder::open(path));
    return decoder->spec();
}

}  // namespace razuvod::engine
