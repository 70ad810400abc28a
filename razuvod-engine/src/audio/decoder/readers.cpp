#include "audio/decoder/readers.hpp"

#include <memory>
#include <system_error>

#include "audio/decoder/decoded_sample_store.hpp"
#include "audio/decoder/mono_decoding.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "audio/decoder/vorbis_decoder.hpp"

namespace razuvod::engine {
namespace {

// A byte of a 128 kbit/s file gives one sample of 16 kHz mono, of a 32 kbit/s file four; files of
// lower bit rates, or results at higher rates, grow past the reservation.
constexpr std::size_t kReservedSamplesPerFileByte = 4;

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

Result<AudioSampleUnsized> decode_whole(const std::filesystem::path& path, DecodableFormat format) {
    std::unique_ptr<AudioBlockDecoder> decoder = RZ_TRY(open_reader(path, format));
    return decode_all(*decoder);
}

PacketDecoder::Options ffmpeg_options(DecodableFormat format) {
    switch (format) {
        case DecodableFormat::Wav:
            return {.probe_failure = "Failed to probe WAV file", .wav = true};
        case DecodableFormat::Mp3:
            return {.probe_failure = "Failed to probe MP3 file"};
        case DecodableFormat::Aac:
        case DecodableFormat::Mp4:
        case DecodableFormat::Ogg:  // read by libvorbisfile, never through FFmpeg
            break;
    }
    return {.probe_failure = "Failed to probe AAC/MP4 file"};
}

// Probes and decodes the first frame, whose channels and rate are the track's.
Result<AudioSpec> ffmpeg_metadata(const std::filesystem::path& path, DecodableFormat format) {
    PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, ffmpeg_options(format)));
    return decoder.spec();
}

}  // namespace

Result<std::unique_ptr<AudioBlockDecoder>> open_reader(const std::filesystem::path& path,
                                                       DecodableFormat format) {
    if (format == DecodableFormat::Ogg)
        return std::unique_ptr<AudioBlockDecoder>(RZ_TRY(VorbisDecoder::open(path)));
    return without_bad_alloc([&]() -> Result<std::unique_ptr<AudioBlockDecoder>> {
        return std::make_unique<PacketDecoder>(
            RZ_TRY(PacketDecoder::open(path, ffmpeg_options(format))));
    });
}

Result<AudioSampleUnsized> decode_wav(const std::filesystem::path& path) {
    return decode_whole(path, DecodableFormat::Wav);
}
Result<AudioSampleUnsized> decode_mp3(const std::filesystem::path& path) {
    return decode_whole(path, DecodableFormat::Mp3);
}
Result<AudioSampleUnsized> decode_ogg(const std::filesystem::path& path) {
    return decode_whole(path, DecodableFormat::Ogg);
}
Result<AudioSampleUnsized> decode_aac_mp4(const std::filesystem::path& path) {
    return decode_whole(path, DecodableFormat::Aac);
}

Result<AudioSampleUnsized> decode_mono(const std::filesystem::path& path, DecodableFormat format,
                                       std::uint32_t sample_rate) {
    std::unique_ptr<AudioBlockDecoder> decoder = RZ_TRY(open_reader(path, format));
    // A false claim of length reserves no more than a few times the file's own size.
    std::error_code error;
    const std::uintmax_t file_bytes = std::filesystem::file_size(path, error);
    const std::size_t reserve_limit =
        error ? 0 : static_cast<std::size_t>(file_bytes) * kReservedSamplesPerFileByte;
    return decode_all_mono(*decoder, sample_rate, reserve_limit);
}

Result<AudioSpec> get_wav_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, DecodableFormat::Wav);
}
Result<AudioSpec> get_mp3_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, DecodableFormat::Mp3);
}
Result<AudioSpec> get_aac_mp4_metadata(const std::filesystem::path& path) {
    return ffmpeg_metadata(path, DecodableFormat::Aac);
}

Result<AudioSpec> get_ogg_metadata(const std::filesystem::path& path) {
    std::unique_ptr<VorbisDecoder> decoder = RZ_TRY(VorbisDecoder::open(path));
    return decoder->spec();
}

}  // namespace razuvod::engine
