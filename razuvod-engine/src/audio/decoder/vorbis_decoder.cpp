/*
 * Reads Ogg Vorbis through libvorbisfile and hands out float blocks in WAV channel order. open
 * fills State with the file, the library handle, the first link's spec and a converter set to that
 * spec. Each decode_next then reads until the converter has given at least one frame, so later
 * links of a chained file come out in the first link's format. Once the end of the stream was met,
 * `finished` makes further calls return false.
 */
#include "audio/decoder/vorbis_decoder.hpp"

#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <cstdint>

#include "audio/decoder/codec_error.hpp"
#include "audio/decoder/first_format_converter.hpp"
#include "audio/decoder/input_file.hpp"
#include "audio/decoder/log_target.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/sample_rate_limit.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

using Channels = AudioSampleUnsized::Channels;

// Frames asked of libvorbisfile per read.
constexpr int kReadFrames = 4096;

// For 1 to 8 channels, the Vorbis channel that goes to each WAV position: Vorbis puts the
// centre second (L, C, R, ...) and the LFE last, WAV puts them third and fourth (L, R, C, LFE,
// ...). Vorbis leaves the order of more channels to the application; they stay as they are.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kWavOrder{{
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
}};

// `channels` must be at least 1, as the table row is channels - 1. With 6 channels, WAV position 3
// (the LFE) takes Vorbis channel 5.
std::size_t vorbis_channel_at(std::size_t wav_position, std::size_t channels) {
    return channels <= kWavOrder.size() ? kWavOrder[channels - 1][wav_position] : wav_position;
}

CodecError vorbis_error(const char* operation, int code) {
    return CodecError(CodecError::Library::Vorbis, operation, code);
}

}  // namespace

// Owns the file and the library handle. ov_clear runs in the destructor body, before the members,
// and so the file, are destroyed. Copying is deleted because two copies would clear the same
// handle.
struct VorbisDecoder::State {
    InputFile file;
    OggVorbis_File vf{};
    // Set only after ov_open_callbacks succeeded, so a failed open never reaches ov_clear.
    bool open = false;
    AudioSpec spec;
    std::uint64_t total = 0;
    FirstFormatConverter converter{0, 0};
    bool warned_of_gap = false;
    bool decoded_any = false;
    bool finished = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (open)
            ov_clear(&vf);
    }

    // Whether bytes follow the last whole page read: audio the file's end cut.
    bool ends_inside_a_page() {
        // A failed fstat or a negative position counts as no cut, so neither raises an error by
        // itself.
        struct stat status {};
        const ogg_int64_t read = ov_raw_tell(&vf);
        return ::fstat(::fileno(file.get()), &status) == 0 && read >= 0 && read < status.st_size;
    }

    Result<bool> decode_next(Channels& out) {
        while (!finished) {
            float** pcm = nullptr;
            int link = 0;
            long frames = ov_read_float(&vf, &pcm, kReadFrames, &link);
            if (frames == 0) {
                finished = true;
                // An end without a single decoded frame is an error only if bytes are left over;
                // otherwise the stream is just empty.
                if (!decoded_any && ends_inside_a_page())
                    return fail(EngineError::audio_decoding("No whole audio packet found"));
                // The converter may still give frames here; if so this call returns true and the
                // next one false.
                return converter.finish(out) > 0;
            }
            if (frames == OV_HOLE) {
                // Damaged or missing pages: libvorbisfile resumes at the next good page.
                if (!warned_of_gap)
                    RZ_WARN(DECODER_LOG_TARGET, "Skipping damaged data in an Ogg Vorbis stream");
                warned_of_gap = true;
                continue;
            }
            if (frames < 0)
                return decoding_failure(vorbis_error("ov_read_float", static_cast<int>(frames)),
                                        "Decode error");
            decoded_any = true;
            // Every link has its own channel count and rate.
            const vorbis_info* info = ov_info(&vf, link);
            if (info == nullptr || info->channels <= 0 || info->rate <= 0)
                return decoding_failure(vorbis_error("ov_info", OV_EBADHEADER), "Decode error");
            RZ_TRY(check_sample_rate(info->rate));
            const auto channels = static_cast<std::size_t>(info->channels);
            // `pcm` points into the library's own buffers, which the next read may reuse, so the
            // samples are copied out.
            Channels block(channels);
            for (std::size_t c = 0; c < channels; ++c) {
                const float* source = pcm[vorbis_channel_at(c, channels)];
                block[c].assign(source, source + frames);
            }
            // When nothing reached `out` the loop reads on, as true promises at least one frame.
            if (converter.append(std::move(block), static_cast<std::uint32_t>(info->rate), out) > 0)
                return true;
        }
        return false;
    }
};

VorbisDecoder::VorbisDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VorbisDecoder::~VorbisDecoder() = default;

const AudioSpec& VorbisDecoder::spec() const noexcept {
    return state_->spec;
}
std::uint64_t VorbisDecoder::total_frames() const noexcept {
    return state_->total;
}

Result<std::unique_ptr<VorbisDecoder>> VorbisDecoder::open(const std::filesystem::path& path) {
    return without_bad_alloc([&]() -> Result<std::unique_ptr<VorbisDecoder>> {
        auto state = std::make_unique<State>();
        state->file = RZ_TRY(open_input_file(path));
        // NOCLOSE leaves closing the FILE to `state->file`; otherwise ov_clear would close it too.
        int code =
            ov_open_callbacks(state->file.get(), &state->vf, nullptr, 0, OV_CALLBACKS_NOCLOSE);
        if (code < 0)
            return fail(vorbis_error("ov_open_callbacks", code));
        state->open = true;
        // Opening a seekable chained file leaves libvorbisfile in its last link: decoding
        // starts again at the first.
        if (ov_seekable(&state->vf) != 0) {
            code = ov_raw_seek(&state->vf, 0);
            if (code < 0)
                return fail(vorbis_error("ov_raw_seek", code));
            // Link -1 asks for the sum over all links, each counted at its own rate. An error is
            // negative and becomes 0; a stream that cannot seek keeps the initial 0.
            const ogg_int64_t total = ov_pcm_total(&state->vf, -1);
            state->total = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        }
        // Link 0 is the first, whose format the whole file is given in.
        const vorbis_info* info = ov_info(&state->vf, 0);
        if (info == nullptr || info->channels <= 0 || info->rate <= 0)
            return fail(vorbis_error("ov_info", OV_EBADHEADER));
        RZ_TRY(check_sample_rate(info->rate));
        state->spec = AudioSpec{.channels = static_cast<std::uint32_t>(info->channels),
                                .sample_rate = static_cast<std::uint32_t>(info->rate),
                                .bits_per_sample = 32,
                                .sample_format = AudioFormat::F32};
        // Replaces the 0, 0 placeholder; no block may be decoded before this.
        state->converter = FirstFormatConverter(state->spec.channels, state->spec.sample_rate);
        return std::unique_ptr<VorbisDecoder>(new VorbisDecoder(std::move(state)));
    });
}

Result<bool> VorbisDecoder::decode_next(AudioSampleUnsized::Channels& out) {
    return without_bad_alloc([&] { return state_->decode_next(out); });
}

}  // namespace razuvod::engine
