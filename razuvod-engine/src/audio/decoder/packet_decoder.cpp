#include "audio/decoder/packet_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "audio/decoder/codec_error.hpp"
#include "audio/decoder/ffmpeg_allow_list.hpp"
#include "audio/decoder/ffmpeg_log.hpp"
#include "audio/decoder/first_format_converter.hpp"
#include "audio/decoder/input_file.hpp"
#include "audio/decoder/out_of_memory.hpp"
#include "audio/decoder/sample_rate_limit.hpp"
#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

using Channels = AudioSampleUnsized::Channels;

constexpr int kReadBufferSize = 64 * 1024;

CodecError ffmpeg_error(const char* operation, int code) {
    return CodecError(CodecError::Library::Ffmpeg, operation, code);
}

// FFmpeg's failure code as the cause of AudioDecoding(context).
std::unexpected<ErrorStack> ffmpeg_failure(const char* operation, int code, std::string context,
                                           Location where = std::source_location::current()) {
    return decoding_failure(ffmpeg_error(operation, code), std::move(context), where);
}

int read_packet(void* opaque, std::uint8_t* buffer, int size) {
    std::size_t n =
        std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
    if (n == 0)
        return std::ferror(static_cast<std::FILE*>(opaque)) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if (whence == AVSEEK_SIZE) {
        long here = std::ftell(file);
        if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
            return AVERROR(EIO);
        long size = std::ftell(file);
        if (std::fseek(file, here, SEEK_SET) != 0 || size < 0)
            return AVERROR(EIO);
        return size;
    }
    if (std::fseek(file, static_cast<long>(offset), whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(EIO);
    long position = std::ftell(file);
    return position < 0 ? AVERROR(EIO) : position;
}

// FFmpeg's allocation limit is process-wide; it is set once, before the first file is opened.
void cap_ffmpeg_allocations() {
    static std::once_flag capped;
    std::call_once(capped, [] { av_max_alloc(FFMPEG_MAX_ALLOCATION); });
}

// A decoder reads the one file it was given. Playlist and manifest formats would otherwise open
// the paths and URLs a file names (an "mp3" holding a playlist reads any local file or fetches
// from the network).
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The open file, its buffered I/O context and the demuxer, released together.
struct Demuxer {
    InputFile file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int stream = -1;

    Demuxer() = default;
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;
    ~Demuxer() {
        avformat_close_input(&format);
        if (io != nullptr)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }

    const AVCodecParameters& parameters() const { return *format->streams[stream]->codecpar; }
};

// The demuxer of the MP4 family. Without a fragment index it reads every fragment's header while
// opening, so one fragment cut short fails the whole file.
constexpr std::string_view kMp4Family = "mov,mp4,m4a,3gp,3g2,mj2";

// Opens `container` on the probed I/O context with `flags` added and reads its streams' parameters.
// A failed open frees the format context; the I/O context stays, rewound, for another try.
int open_container(Demuxer& demuxer, const std::filesystem::path& path,
                   const AVInputFormat* container, int flags) {
    demuxer.format = avformat_alloc_context();
    if (demuxer.format == nullptr)
        return AVERROR(ENOMEM);
    demuxer.format->pb = demuxer.io;
    // The I/O context is ours to free, also when the context is closed before it was opened.
    demuxer.format->flags |= AVFMT_FLAG_CUSTOM_IO | flags;
    demuxer.format->io_open = refuse_nested_open;
    // Probing the streams opens a decoder for each of them: only audio decoders may open.
    AVDictionary* options = nullptr;
    int code = av_dict_set(&options, "codec_whitelist", audio_decoder_names().c_str(), 0);
    if (code >= 0)
        code = avformat_open_input(&demuxer.format, path.c_str(), container, &options);
    av_dict_free(&options);
    if (code >= 0)
        code = avformat_find_stream_info(demuxer.format, nullptr);
    if (code < 0) {
        avformat_close_input(&demuxer.format);
        if (avio_seek(demuxer.io, 0, SEEK_SET) < 0)
            return code;
    }
    return code;
}

// Opens, probes and picks the default audio track (steps shared by decoding and metadata).
Result<std::unique_ptr<Demuxer>> open_demuxer(const std::filesystem::path& path,
                                              const std::string& probe_failure) {
    auto demuxer = std::make_unique<Demuxer>();
    demuxer->file = RZ_TRY(open_input_file(path));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (buffer == nullptr)
        return ffmpeg_failure("av_malloc", AVERROR(ENOMEM), probe_failure);
    demuxer->io = avio_alloc_context(buffer, kReadBufferSize, 0, demuxer->file.get(), read_packet,
                                     nullptr, seek);
    if (demuxer->io == nullptr) {
        av_free(buffer);
        return ffmpeg_failure("avio_alloc_context", AVERROR(ENOMEM), probe_failure);
    }
    // FFmpeg probes every container it knows, pictures and playlists among them; what it finds
    // is read only when it is one of the containers audio comes in. The path gives the probe
    // its extension hint.
    const AVInputFormat* container = nullptr;
    int code = av_probe_input_buffer2(demuxer->io, &container, path.c_str(), nullptr, 0, 0);
    if (code < 0)
        return ffmpeg_failure("probe", code, probe_failure);
    if (!is_allowed_demuxer(container->name))
        return fail(EngineError::unsupported_file_format(container->name));
    code = open_container(*demuxer, path, container, 0);
    // Ignoring the fragment index, the MP4 demuxer reads a fragment's header only when it comes
    // to it: the fragments before a torn one decode.
    if (code < 0 && code != AVERROR(ENOMEM) && container->name == kMp4Family)
        code = open_container(*demuxer, path, container, AVFMT_FLAG_IGNIDX);
    if (code < 0)
        return ffmpeg_failure("probe", code, probe_failure);
    demuxer->stream = av_find_best_stream(demuxer->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (demuxer->stream < 0)
        return fail(EngineError::audio_decoding("No valid audio track found"));
    if (demuxer->parameters().codec_type != AVMEDIA_TYPE_AUDIO)
        return fail(EngineError::audio_decoding("Audio track has no codec parameters"));
    return demuxer;
}

AudioSpec spec_of(const AVCodecParameters& p, std::uint32_t bits) {
    std::uint32_t channels = p.ch_layout.nb_channels > 0 ? p.ch_layout.nb_channels : 2;
    std::uint32_t rate = p.sample_rate > 0 ? p.sample_rate : 44100;
    return AudioSpec{.channels = channels,
                     .sample_rate = rate,
                     .bits_per_sample = bits,
                     .sample_format = AudioFormat::F32};
}

std::uint32_t wav_bits(const AVCodecParameters& p) {
    int bits = p.bits_per_raw_sample > 0 ? p.bits_per_raw_sample : p.bits_per_coded_sample;
    return bits > 0 ? static_cast<std::uint32_t>(bits) : 16;
}

template <class T>
float to_float(T v);
template <>
float to_float(std::uint8_t v) {
    return (static_cast<float>(v) - 128.0F) / 128.0F;
}
template <>
float to_float(std::int16_t v) {
    return static_cast<float>(v) / 32768.0F;
}
template <>
float to_float(std::int32_t v) {
    return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}
template <>
float to_float(std::int64_t v) {
    return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
template <>
float to_float(float v) {
    return v;
}
template <>
float to_float(double v) {
    return static_cast<float>(v);
}

template <class T>
void copy_samples(const AVFrame& frame, bool planar, Channels& out) {
    auto channels = out.size();
    auto frames = static_cast<std::size_t>(frame.nb_samples);
    for (std::size_t c = 0; c < channels; ++c) {
        out[c].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const T* data =
                planar ? reinterpret_cast<const T*>(frame.extended_data[c]) + i
                       : reinterpret_cast<const T*>(frame.extended_data[0]) + i * channels + c;
            out[c][i] = to_float<T>(*data);
        }
    }
}

// Copies one decoded frame into per-channel floats (full scale maps to +-1.0), one vector per
// channel of the frame.
Result<Channels> convert_audio_buffer_to_f32(const AVFrame& frame) {
    Channels out(static_cast<std::size_t>(std::max(frame.ch_layout.nb_channels, 0)));
    auto format = static_cast<AVSampleFormat>(frame.format);
    bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            copy_samples<std::uint8_t>(frame, planar, out);
            break;
        case AV_SAMPLE_FMT_S16:
            copy_samples<std::int16_t>(frame, planar, out);
            break;
        case AV_SAMPLE_FMT_S32:
            copy_samples<std::int32_t>(frame, planar, out);
            break;
        case AV_SAMPLE_FMT_S64:
            copy_samples<std::int64_t>(frame, planar, out);
            break;
        case AV_SAMPLE_FMT_FLT:
            copy_samples<float>(frame, planar, out);
            break;
        case AV_SAMPLE_FMT_DBL:
            copy_samples<double>(frame, planar, out);
            break;
        default:
            return fail(EngineError::audio_decoding("Unsupported decoded sample format"));
    }
    return out;
}

// One decoded frame: one vector per channel of the frame, and its rate.
struct DecodedFrame {
    Channels samples;
    std::uint32_t sample_rate = 0;
};

struct CodecContextFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

std::unexpected<ErrorStack> decode_error(int code,
                                         Location where = std::source_location::current()) {
    return ffmpeg_failure("decode", code, "Decode error", where);
}

// The file's own claim, so it is only reported, never used to size a buffer: the track's
// duration, or else its packets of a fixed size. A claim that does not fit in 64 bits counts as
// unknown. A stream that starts before time 0 (`drops_before_start`) is stated from time 0 on,
// as it decodes.
std::uint64_t stated_frames(const AVStream& stream, const AudioSpec& spec,
                            bool drops_before_start) {
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
        std::int64_t duration = stream.duration;
        if (drops_before_start && stream.start_time != AV_NOPTS_VALUE && stream.start_time < 0)
            duration += std::max(stream.start_time, -duration);
        // In whole numbers: a product of floats may fall just short of a whole frame count.
        const std::int64_t frames = av_rescale_q(
            duration, stream.time_base, AVRational{1, static_cast<int>(spec.sample_rate)});
        return frames > 0 ? static_cast<std::uint64_t>(frames) : 0;
    }
    if (stream.nb_frames > 0 && stream.codecpar->frame_size > 0) {
        std::uint64_t frames = 0;
        bool overflow = __builtin_mul_overflow(
            static_cast<std::uint64_t>(stream.nb_frames),
            static_cast<std::uint64_t>(stream.codecpar->frame_size), &frames);
        return overflow ? 0 : frames;
    }
    return 0;
}

}  // namespace

struct PacketDecoder::State {
    std::unique_ptr<Demuxer> demuxer;
    std::unique_ptr<AVCodecContext, CodecContextFree> decoder;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    AudioSpec spec;
    FirstFormatConverter converter{0, 0};
    std::optional<DecodedFrame> first;  // decoded by open, not yet handed out
    std::uint64_t total = 0;
    // MP4: what an edit list puts before the presentation's start (the encoder's priming) is not
    // heard. FFmpeg's demuxer leaves it to the decoder in fragmented files, as negative times.
    bool drops_before_start = false;
    std::unique_ptr<AVPacket, PacketFree> ahead;  // the track's next packet, read ahead
    bool ahead_held = false;          // `ahead` holds a packet
    bool at_end = false;              // no packet follows the one sent last
    std::optional<int> read_failure;  // what the read after the one sent last failed with
    std::size_t packets_sent = 0;
    bool torn_end = false;   // the file ends inside a structure, or inside its last packet
    bool last_sent = false;  // the packet sent last is the file's last, where the file ends
    bool flushed = false;    // the decoder was told the file ended
    bool finished = false;   // the decoder has given every frame

    Result<void> create_decoder() {
        constexpr const char* kFailure = "Failed to create decoder";
        const AVCodecParameters& parameters = demuxer->parameters();
        const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
        // A container may name a picture's codec for an audio track.
        if (codec == nullptr || codec->type != AVMEDIA_TYPE_AUDIO)
            return ffmpeg_failure("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND, kFailure);
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder)
            return ffmpeg_failure("avcodec_alloc_context3", AVERROR(ENOMEM), kFailure);
        int code = avcodec_parameters_to_context(decoder.get(), &parameters);
        // Frames then keep their times where the decoder skips a packet's leading samples.
        decoder->pkt_timebase = demuxer->format->streams[demuxer->stream]->time_base;
        if (code >= 0)
            code = avcodec_open2(decoder.get(), codec, nullptr);
        if (code < 0)
            return ffmpeg_failure("open decoder", code, kFailure);
        packet.reset(av_packet_alloc());
        ahead.reset(av_packet_alloc());
        if (!packet || !ahead)
            return ffmpeg_failure("av_packet_alloc", AVERROR(ENOMEM), kFailure);
        frame.reset(av_frame_alloc());
        if (!frame)
            return ffmpeg_failure("av_frame_alloc", AVERROR(ENOMEM), kFailure);
        return {};
    }

    bool at_file_end() const { return avio_feof(demuxer->format->pb) != 0; }

    // Reads the track's next packet into `ahead`, or notes that none follows. A read that fails
    // where the file ends meets a structure cut short (a fragment's header): the file ends
    // before it. Another failure is kept for when that packet is wanted.
    void read_ahead() {
        while (!at_end && !ahead_held) {
            const int read = av_read_frame(demuxer->format, ahead.get());
            if (read == AVERROR_EOF || (read < 0 && at_file_end())) {
                torn_end = torn_end || read != AVERROR_EOF;
                at_end = true;
            } else if (read < 0) {
                read_failure = read;
                at_end = true;
            } else if (ahead->stream_index == demuxer->stream) {
                ahead_held = true;
            } else {
                av_packet_unref(ahead.get());
            }
        }
    }

    // Sends the packet read ahead and reads the one after it, or at the end tells the decoder
    // that the file ended. The file's last packet, which its end may cut anywhere, keeps what
    // of it decodes; a failure to decode it ends the audio before it instead of failing the
    // file. So does a packet the demuxer marks as cut by the file's end, the last it can give.
    Result<void> send_next() {
        read_ahead();
        if (!ahead_held) {
            if (read_failure) {
                CodecError error = ffmpeg_error("read packet", *read_failure);
                return fail(EngineError::audio_decoding("Read packet error: " + error.to_string()));
            }
            flushed = true;
            const int sent = avcodec_send_packet(decoder.get(), nullptr);
            if (sent < 0 && sent != AVERROR_EOF)
                return decode_error(sent);
            return {};
        }
        std::swap(packet, ahead);
        ahead_held = false;
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 && at_file_end())
            at_end = true;
        read_ahead();
        last_sent = !ahead_held && !read_failure && at_file_end();
        torn_end = torn_end || (last_sent && (packet->flags & AV_PKT_FLAG_CORRUPT) != 0);
        ++packets_sent;
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (!cut_by_the_end(sent))
                return decode_error(sent);
            torn_end = true;
        }
        return {};
    }

    // Whether a failure to decode is the last packet's, which the file's end may have cut. The
    // memory running out is never the file's fault.
    bool cut_by_the_end(int failure) const { return last_sent && failure != AVERROR(ENOMEM); }

    // Reads and decodes packets until the decoder gives a frame (true, in `frame`) or has
    // given all it holds at the end of the file (false).
    Result<bool> receive_frame() {
        while (true) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received >= 0)
                return true;
            if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && flushed))
                return false;
            if (received != AVERROR(EAGAIN)) {
                if (!cut_by_the_end(received))
                    return decode_error(received);
                torn_end = true;
                if (flushed)
                    return false;
            }
            RZ_TRY(send_next());
        }
    }

    // The frame's leading samples that come before time 0, when such samples are dropped.
    std::size_t samples_before_start() const {
        if (!drops_before_start || frame->pts == AV_NOPTS_VALUE || frame->pts >= 0 ||
            frame->sample_rate <= 0)
            return 0;
        const std::int64_t before =
            av_rescale_q(-frame->pts, demuxer->format->streams[demuxer->stream]->time_base,
                         AVRational{1, frame->sample_rate});
        return static_cast<std::size_t>(std::clamp<std::int64_t>(before, 0, frame->nb_samples));
    }

    // The frame just received.
    Result<DecodedFrame> take_frame() {
        Channels block = RZ_TRY(convert_audio_buffer_to_f32(*frame));
        if (const std::size_t before = samples_before_start(); before > 0)
            for (auto& channel : block)
                channel.erase(channel.begin(),
                              channel.begin() + static_cast<std::ptrdiff_t>(before));
        // The decoder's rate is the one of the packet it has just decoded. The MP3 decoder
        // updates it only after filling the frame, so a frame's own rate is still the previous
        // frame's where the rate changes.
        const int rate = decoder->sample_rate > 0 ? decoder->sample_rate : frame->sample_rate;
        av_frame_unref(frame.get());
        const auto sample_rate = static_cast<std::uint32_t>(std::max(rate, 0));
        if (sample_rate != 0)  // 0: the frame keeps the rate of the part it is in
            RZ_TRY(check_sample_rate(sample_rate));
        return DecodedFrame{std::move(block), sample_rate};
    }

    // Decodes the first frame: its channels and rate are the track's, whatever probing left in
    // the codec parameters (the last part's, in a short file joined from parts).
    Result<void> decode_first_frame() {
        if (!RZ_TRY(receive_frame())) {
            // Audio the file's end cut before a whole packet of it: nothing to give, but not a
            // file without audio either.
            if (packets_sent > 0 || torn_end)
                return fail(EngineError::audio_decoding("No whole audio packet found"));
            return {};
        }
        first = RZ_TRY(take_frame());
        if (!first->samples.empty() && first->sample_rate > 0) {
            spec.channels = static_cast<std::uint32_t>(first->samples.size());
            spec.sample_rate = first->sample_rate;
        }
        return {};
    }

    Result<bool> decode_next(Channels& out) {
        if (!decoder)
            return fail(EngineError::audio_decoding("Failed to create decoder"));
        if (first) {
            DecodedFrame frame = std::move(*first);
            first.reset();
            if (converter.append(std::move(frame.samples), frame.sample_rate, out) > 0)
                return true;
        }
        while (!finished) {
            if (!RZ_TRY(receive_frame())) {
                finished = true;
                return converter.finish(out) > 0;
            }
            DecodedFrame next = RZ_TRY(take_frame());
            if (converter.append(std::move(next.samples), next.sample_rate, out) > 0)
                return true;
        }
        return false;
    }
};

PacketDecoder::PacketDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PacketDecoder::PacketDecoder(PacketDecoder&&) noexcept = default;
PacketDecoder& PacketDecoder::operator=(PacketDecoder&&) noexcept = default;
PacketDecoder::~PacketDecoder() = default;

const AudioSpec& PacketDecoder::spec() const noexcept {
    return state_->spec;
}
std::uint64_t PacketDecoder::total_frames() const noexcept {
    return state_->total;
}

Result<PacketDecoder> PacketDecoder::open(const std::filesystem::path& path,
                                          const Options& options) {
    return without_bad_alloc([&]() -> Result<PacketDecoder> {
        install_ffmpeg_log_hook();
        cap_ffmpeg_allocations();
        auto state = std::make_unique<State>();
        state->demuxer = RZ_TRY(open_demuxer(path, options.probe_failure));
        const AVCodecParameters& parameters = state->demuxer->parameters();
        state->spec = spec_of(parameters, options.wav ? wav_bits(parameters) : 32);
        state->drops_before_start = state->demuxer->format->iformat->name == kMp4Family;
        state->total = stated_frames(*state->demuxer->format->streams[state->demuxer->stream],
                                     state->spec, state->drops_before_start);
        if (options.create_decoder) {
            RZ_TRY(state->create_decoder());
            RZ_TRY(state->decode_first_frame());
        }
        RZ_TRY(check_sample_rate(state->spec.sample_rate));
        state->converter = FirstFormatConverter(state->spec.channels, state->spec.sample_rate);
        return PacketDecoder(std::move(state));
    });
}

Result<bool> PacketDecoder::decode_next(Channels& out) {
    return without_bad_alloc([&] { return state_->decode_next(out); });
}

}  // namespace razuvod::engine
