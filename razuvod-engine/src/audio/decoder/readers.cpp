#include "audio/decoder/readers.hpp"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/decoder/codec_error.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {
namespace {

using Channels = AudioSampleUnsized::Channels;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_file(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return fail(IoError::from_errno(errno));
    return file;
}

Result<AudioSampleUnsized> decode_with_ffmpeg(const std::filesystem::path& path,
                                              const PacketDecoder::Options& options) {
    PacketDecoder decoder = RZ_TRY(PacketDecoder::open(path, options));
    Channels channels(decoder.spec().channels);
    // Growing the vectors of a long file by doubling costs more than the decoding itself. The
    // stated length comes from the file, so at most 30 minutes are reserved up front.
    const std::uint64_t reserve = std::min<std::uint64_t>(
        decoder.total_frames(), std::uint64_t{decoder.spec().sample_rate} * 1800);
    for (auto& channel : channels)
        channel.reserve(reserve);
    while (RZ_TRY(decoder.decode_next(channels))) {
    }
    return AudioSampleUnsized::create(std::move(channels), decoder.spec());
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
    File file;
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
    vorbis->file = RZ_TRY(open_file(path));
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
    auto vorbis = RZ_TRY(open_vorbis(path));
    AudioSpec spec = vorbis_spec(vorbis->vf);
    Channels channels(spec.channels);
    int section = 0;
    while (true) {
        float** pcm = nullptr;
        long n = ov_read_float(&vorbis->vf, &pcm, 4096, &section);
        // A damaged block ends decoding; what came before it is the result.
        if (n <= 0)
            break;
        for (std::size_t c = 0; c < channels.size(); ++c)
            channels[c].insert(channels[c].end(), pcm[c], pcm[c] + n);
    }
    return AudioSampleUnsized::create(std::move(channels), spec);
}

Result<AudioSpec> get_ogg_metadata(const std::filesystem::path& path) {
    auto vorbis = RZ_TRY(open_vorbis(path));
    return vorbis_spec(vorbis->vf);
}

}  // namespace razuvod::engine
