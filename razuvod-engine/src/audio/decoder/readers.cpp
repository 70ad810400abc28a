#include "audio/decoder/readers.hpp"

#include <vorbis/vorbisfile.h>

#include <memory>

#include "audio/decoder/codec_error.hpp"
#include "audio/decoder/input_file.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/packet_decoder.hpp"

namespace razuvod::engine {
namespace {

using Channels = AudioSampleUnsized::Channels;

Result<AudioSampleUnsized> decode_with_ffmpeg(const std::filesystem::path& path,
                                              const PacketDecoder::Options& options) {
    return without_bad_alloc([&]() -> Result<AudioSampleUnsized> {
        PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, options));
        // The vectors grow with what is decoded: the length a header states is the file's claim
        // and may be far beyond the audio it holds.
        Channels channels(decoder.spec().channels);
        while (RZ_TRY(decoder.decode_next(channels))) {
        }
        return AudioSampleUnsized::create(std::move(channels), decoder.spec());
    });
}

// Probes and reads the track's spec; no packet is read and no decoder is created.
Result<AudioSpec> ffmpeg_metadata(const std::filesystem::path& path,
                                  PacketDecoder::Options options) {
    options.create_decoder = false;
    PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, options));
    return decoder.spec();
}

// libvorbisfile handle on an open file, cleared on every path.
struct VorbisFile {
    InputFile file;
    OggVorbis_File vf{};
    bool open = false;
    VorbisFile() = default;
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;
    ~VorbisFile() {
        if (open)
            ov_clear(&vf);
    }
};

Result<std::unique_ptr<VorbisFile>> open_vorbis(const std::filesystem::path& path) {
    auto vorbis = std::make_unique<VorbisFile>();
    vorbis->file = RZ_TRY(open_input_file(path));
    int code = ov_open_callbacks(vorbis->file.get(), &vorbis->vf, nullptr, 0, OV_CALLBACKS_NOCLOSE);
    if (code < 0)
        return fail(CodecError(CodecError::Library::Vorbis, "ov_open_callbacks", code));
    vorbis->open = true;
    return vorbis;
}

AudioSpec vorbis_spec(OggVorbis_File& vf) {
    const vorbis_info* info = ov_info(&vf, -1);
    return AudioSpec{.channels = static_cast<std::uint32_t>(info->channels),
                     .sample_rate = static_cast<std::uint32_t>(info->rate),
                     .bits_per_sample = 32,
                     .sample_format = AudioFormat::F32};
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
    return without_bad_alloc([&]() -> Result<AudioSampleUnsized> {
        auto vorbis = RZ_TRY(open_vorbis(path));
        AudioSpec spec = vorbis_spec(vorbis->vf);
        Channels channels(spec.channels);
        int section = 0;
        while (true) {
            float** pcm = nullptr;
            long n = ov_read_float(&vorbis->vf, &pcm, 4096, &section);
            // A damaged block ends decoding; what came before it is the result. So does a
            // chained stream whose next link has fewer channels: its block has no data for the
            // channels the file began with.
            if (n <= 0 || ov_info(&vorbis->vf, -1)->channels < static_cast<int>(channels.size()))
                break;
            for (std::size_t c = 0; c < channels.size(); ++c)
                channels[c].insert(channels[c].end(), pcm[c], pcm[c] + n);
        }
        return AudioSampleUnsized::create(std::move(channels), spec);
    });
}

Result<AudioSpec> get_ogg_metadata(const std::filesystem::path& path) {
    return without_bad_alloc([&]() -> Result<AudioSpec> {
        auto vorbis = RZ_TRY(open_vorbis(path));
        return vorbis_spec(vorbis->vf);
    });
}

}  // namespace razuvod::engine
