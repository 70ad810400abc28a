#include "save/audio/m4a_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdlib>

#include "audio/decoder/codec_error.hpp"
#include "audio/decoder/ffmpeg_log.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "save/audio/fragmented_mp4_header.hpp"
#include "save/audio/stream_resampler.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view LOG_TARGET = "razuvod_engine::save::audio::aac";
constexpr std::int64_t kBitRate = 256000;
constexpr const char* kMaxFragmentMicroseconds = "1000000";

std::string describe(const char* step, int code) {
    return CodecError(CodecError::Library::Ffmpeg, step, code).to_string();
}

// Writes the header of a fragmented MP4: an index without samples up front, then a fragment
// (its own index and audio) at most every second, each handed to the file as it is cut. A file
// cut off by a crash thus plays up to its last whole fragment; an index written only at the
// end would leave nothing playable.
int write_fragmented_header(AVFormatContext* format) {
    AVDictionary* options = nullptr;
    int code = av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    if (code >= 0)
        code = av_dict_set(&options, "frag_duration", kMaxFragmentMicroseconds, 0);
    format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (code >= 0)
        code = avformat_write_header(format, &options);
    // An option the muxer did not take would leave the file unfragmented.
    if (code >= 0 && av_dict_count(options) != 0)
        code = AVERROR_OPTION_NOT_FOUND;
    av_dict_free(&options);
    return code;
}

}  // namespace

struct M4aWriter::Encoder {
    std::string file;
    AudioSpec spec;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AudioSampleUnsized::Channels pending;  // samples not yet filling a whole frame
    // Converts the chunks of an input rate other than the output rate, as one stream.
    std::optional<StreamResampler> resampler;
    std::optional<FragmentedMp4Header> header;  // as written at the file's start
    std::int64_t next_pts = 0;
    std::optional<std::uint32_t> last_logged_input_rate;
    bool open = false;  // header written, trailer not yet

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends one frame (or the end, with null) and writes every packet the encoder returns.
    Result<void> encode(AVFrame* input) {
        int code = avcodec_send_frame(codec, input);
        if (code < 0)
            return fail(EngineError::ns_error(describe("avcodec_send_frame", code)));
        while (true) {
            code = avcodec_receive_packet(codec, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return {};
            if (code < 0)
                return fail(EngineError::ns_error(describe("avcodec_receive_packet", code)));
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            code = av_interleaved_write_frame(format, packet);
            if (code < 0)
                return fail(EngineError::ns_error(describe("av_interleaved_write_frame", code)));
        }
    }

    // Appends what the resampler still holds to `pending` and drops it: the input rate changed
    // or the file ends.
    void finish_resampling() {
        if (resampler)
            resampler->finish(pending);
        resampler.reset();
    }

    // Encodes whole frames from `pending`; with `flush` also the last partial one.
    Result<void> encode_pending(bool flush) {
        auto frame_size = static_cast<std::size_t>(codec->frame_size);
        while (!pending.empty() &&
               (pending[0].size() >= frame_size || (flush && !pending[0].empty()))) {
            std::size_t n = std::min(frame_size, pending[0].size());
            int code = av_frame_make_writable(frame);
            if (code < 0)
                return fail(EngineError::ns_error(describe("av_frame_make_writable", code)));
            frame->nb_samples = static_cast<int>(n);
            for (std::size_t c = 0; c < pending.size(); ++c) {
                auto* data = reinterpret_cast<float*>(frame->data[c]);
                std::copy(pending[c].begin(), pending[c].begin() + static_cast<std::ptrdiff_t>(n),
                          data);
                pending[c].erase(pending[c].begin(),
                                 pending[c].begin() + static_cast<std::ptrdiff_t>(n));
            }
            frame->pts = next_pts;
            next_pts += static_cast<std::int64_t>(n);
            RZ_TRY(encode(frame));
        }
        return {};
    }
};

std::uint32_t M4aWriter::output_rate_for(std::uint32_t input_rate) {
    return std::abs(static_cast<std::int64_t>(input_rate) - 44100) <= 200 ? 44100 : 48000;
}

M4aWriter::M4aWriter(std::unique_ptr<Encoder> encoder) : encoder_(std::move(encoder)) {}
// A writer dropped without finalize still writes its last fragment and the fragments' index.
M4aWriter::~M4aWriter() {
    if (encoder_)
        (void)finalize();
}
const AudioSpec& M4aWriter::spec() const noexcept {
    return encoder_->spec;
}

Result<std::unique_ptr<M4aWriter>> M4aWriter::create(const std::filesystem::path& path,
                                                     AudioSpec spec) {
    install_ffmpeg_log_hook();
    auto e = std::make_unique<Encoder>();
    e->file = path.string();
    std::uint32_t output_rate = output_rate_for(spec.sample_rate);
    if (output_rate != spec.sample_rate) {
        RZ_INFO(LOG_TARGET,
                log::Fields{{"file", e->file},
                            {"channels", spec.channels},
                            {"input_sample_rate", spec.sample_rate},
                            {"output_sample_rate", output_rate}},
                "AAC(M4A) initialize: normalizing output sample rate");
        spec.sample_rate = output_rate;
    }
    e->spec = spec;

    auto failed = [&](const char* step, int code) {
        std::string err = describe(step, code);
        RZ_ERROR(LOG_TARGET,
                 log::Fields{{"file", e->file},
                             {"channels", spec.channels},
                             {"sample_rate", spec.sample_rate},
                             {"bits_per_sample", spec.bits_per_sample},
                             {"sample_format", "F32"},
                             {"bit_rate", kBitRate},
                             {"err", err}},
                 "AAC(M4A) initialize failed: {}", step);
        return fail(EngineError::ns_error(err));
    };

    int code = avformat_alloc_output_context2(&e->format, nullptr, nullptr, e->file.c_str());
    if (code < 0 || e->format == nullptr)
        return failed("avformat_alloc_output_context2", code);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr)
        return failed("avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND);
    e->codec = avcodec_alloc_context3(aac);
    e->stream = avformat_new_stream(e->format, nullptr);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (e->codec == nullptr || e->stream == nullptr || e->frame == nullptr || e->packet == nullptr)
        return failed("allocate encoder", AVERROR(ENOMEM));
    e->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->codec->sample_rate = static_cast<int>(spec.sample_rate);
    av_channel_layout_default(&e->codec->ch_layout, static_cast<int>(spec.channels));
    e->codec->bit_rate = kBitRate;
    e->codec->time_base = AVRational{1, static_cast<int>(spec.sample_rate)};
    if (e->format->oformat->flags & AVFMT_GLOBALHEADER)
        e->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((code = avcodec_open2(e->codec, aac, nullptr)) < 0)
        return failed("avcodec_open2", code);
    if ((code = avcodec_parameters_from_context(e->stream->codecpar, e->codec)) < 0)
        return failed("avcodec_parameters_from_context", code);
    e->stream->time_base = e->codec->time_base;
    // The muxer's header is completed in memory before it opens the file; the fragments follow
    // it there.
    if ((code = avio_open_dyn_buf(&e->format->pb)) < 0)
        return failed("avio_open_dyn_buf", code);
    code = write_fragmented_header(e->format);
    std::uint8_t* written = nullptr;
    const int written_size = avio_close_dyn_buf(e->format->pb, &written);
    e->format->pb = nullptr;
    const std::vector<std::uint8_t> muxed(written, written + std::max(written_size, 0));
    av_free(written);
    if (code < 0)
        return failed("avformat_write_header", code);
    e->header = FragmentedMp4Header::complete(
        muxed, static_cast<std::uint32_t>(std::max(e->codec->initial_padding, 0)));
    if (!e->header)
        return failed("complete the header", AVERROR_BUG);
    if ((code = avio_open(&e->format->pb, e->file.c_str(), AVIO_FLAG_WRITE)) < 0)
        return failed("avio_open", code);
    const std::vector<std::uint8_t>& header = e->header->bytes();
    avio_write(e->format->pb, header.data(), static_cast<int>(header.size()));
    avio_flush(e->format->pb);
    if ((code = e->format->pb->error) < 0)
        return failed("write the header", code);
    e->frame->format = AV_SAMPLE_FMT_FLTP;
    e->frame->sample_rate = e->codec->sample_rate;
    e->frame->nb_samples = e->codec->frame_size;
    av_channel_layout_copy(&e->frame->ch_layout, &e->codec->ch_layout);
    if ((code = av_frame_get_buffer(e->frame, 0)) < 0)
        return failed("av_frame_get_buffer", code);
    e->pending.assign(spec.channels, {});
    e->open = true;
    return std::unique_ptr<M4aWriter>(new M4aWriter(std::move(e)));
}

Result<void> M4aWriter::write(const AudioSampleUnsized& chunk) {
    Encoder& e = *encoder_;
    if (!e.open)
        return fail(EngineError::ns_exception("M4A writer is finalized"));
    if (chunk.samples().size() < e.spec.channels)
        return fail(EngineError::invalid_channel_count(e.spec.channels, chunk.samples().size()));
    if (chunk.frame_count() == 0)
        return {};
    const std::uint32_t input_rate = chunk.spec().sample_rate;
    if (input_rate == e.spec.sample_rate) {
        e.finish_resampling();
        for (std::size_t c = 0; c < e.pending.size(); ++c)
            e.pending[c].insert(e.pending[c].end(), chunk.samples()[c].begin(),
                                chunk.samples()[c].end());
    } else if (input_rate > 0) {
        if (e.last_logged_input_rate != input_rate) {
            RZ_INFO(LOG_TARGET,
                    log::Fields{{"file", e.file},
                                {"channels", e.spec.channels},
                                {"input_sample_rate", input_rate},
                                {"output_sample_rate", e.spec.sample_rate}},
                    "AAC(M4A) write: resampling chunk to match output sample rate (log once per "
                    "input sample rate)");
            e.last_logged_input_rate = input_rate;
        }
        // The chunks of one rate are one stream: a converter started anew on every chunk would
        // break the signal at every join.
        if (!e.resampler || e.resampler->source_rate() != input_rate) {
            e.finish_resampling();
            e.resampler.emplace(e.pending.size(), input_rate, e.spec.sample_rate);
        }
        e.resampler->push(chunk.samples(), e.pending);
    }
    return e.encode_pending(false);
}

Result<void> M4aWriter::finalize() {
    Encoder& e = *encoder_;
    if (!e.open)
        return {};
    e.open = false;
    e.finish_resampling();
    auto flushed = e.encode_pending(true);
    if (flushed)
        flushed = e.encode(nullptr);
    // The trailer and the close run even after an encoding failure, so the file is complete.
    int trailer = av_write_trailer(e.format);
    int closed = avio_closep(&e.format->pb);
    RZ_TRY(std::move(flushed));
    if (trailer < 0)
        return fail(EngineError::ns_error(describe("av_write_trailer", trailer)));
    if (closed < 0)
        return fail(EngineError::ns_error(describe("avio_closep", closed)));
    // Every frame given is in the file: its length can be stated.
    if (auto stated = e.header->state_length(e.file, static_cast<std::uint64_t>(e.next_pts));
        !stated)
        return fail(EngineError::ns_error("state the length: " + stated.error().to_string()));
    return {};
}

}  // namespace razuvod::engine
