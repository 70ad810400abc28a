// FFmpeg decodes MP3 to float samples and writes an AAC M4A file that decodes back.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>
#include "test_paths.hpp"

namespace {

// Shared by the tone generator, the encoder and the round-trip test, so sample positions mean the
// same time in all three.
constexpr int kM4aRate = 44100;

// A sample_rate of 0 means that decoding never got as far as reading packets.
struct Decoded {
    std::vector<float> samples;  // mono
    int sample_rate = 0;
};

// Decodes the first audio stream of a file to mono float samples at its own rate.
// Returns an empty result and fails the test on any error.
Decoded decode_mono(const std::string& path) {
    Decoded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    const AVCodec* codec = nullptr;
    int stream = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can yield several frames or none, so frames are taken until the decoder has no
    // more to give for now.
    auto drain = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // Input and output rates are equal, so nb_samples would normally do; the extra 64
            // leave room for samples held back by the resampler.
            std::vector<float> buffer(static_cast<size_t>(frame->nb_samples) + 64);
            auto* dst = reinterpret_cast<uint8_t*>(buffer.data());
            int n =
                swr_convert(resampler, &dst, static_cast<int>(buffer.size()),
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n < 0) {
                ADD_FAILURE() << "swr_convert failed";
                return;
            }
            // Only the n samples really written are kept, not the spare tail of the buffer.
            out.samples.insert(out.samples.end(), buffer.begin(), buffer.begin() + n);
        }
    };
    // The loop body runs once; break jumps to the shared cleanup below, whose free functions
    // accept pointers that are still null.
    do {
        if (avformat_find_stream_info(format, nullptr) < 0)
            break;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0)
            break;
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        if (avcodec_open2(decoder, codec, nullptr) < 0)
            break;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // Only the channel layout and the sample format change here, since the decoder's rate is
        // given for both sides.
        if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, decoder->sample_rate,
                                &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler) < 0)
            break;
        // Set only once the decoder and resampler are ready, so that 0 after the loop identifies a
        // failed setup.
        out.sample_rate = decoder->sample_rate;
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) == 0)
                drain();
            // av_read_frame hands over a reference for every packet, including those of other
            // streams, so each one is released here.
            av_packet_unref(packet);
        }
        // A null packet puts the decoder into draining mode; without it the frames it still
        // buffers would be lost.
        avcodec_send_packet(decoder, nullptr);
        drain();
    } while (false);
    if (out.sample_rate == 0)
        ADD_FAILURE() << "cannot decode " << path;
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}

// Root mean square over the half-open range [begin, end), which must be non-empty and lie inside
// the samples, as neither is checked.
double rms(const std::vector<float>& samples, size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

// The sample count is the duration times kM4aRate, rounded down: 1.0 second gives 44100 samples.
std::vector<float> sine(double seconds, double hz, float amplitude) {
    std::vector<float> s(static_cast<size_t>(seconds * kM4aRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / kM4aRate));
    return s;
}

// Encodes mono float samples as AAC into an M4A container. Returns false on any error.
bool write_m4a(const std::string& path, const std::vector<float>& samples) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "ipod", path.c_str()) < 0)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    // Running out of packets is the normal end and returns true; only a failed write returns
    // false. Timestamps are rescaled because writing the header may change the stream's time base
    // from the one the encoder uses.
    auto write_packets = [&]() {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
        return true;
    };
    do {
        // Planar float keeps each channel in its own plane, so the mono signal is entirely in
        // data[0].
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = kM4aRate;
        encoder->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        encoder->bit_rate = 128000;
        // With a tick of one sample, a frame's pts is simply the position of its first sample.
        encoder->time_base = {1, kM4aRate};
        // Containers with this flag keep the codec setup in their header, not in the packets. The
        // encoder must know before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder, codec, nullptr) < 0)
            break;
        // Copied after opening, because the encoder fills in its setup data at that point.
        if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
            break;
        stream->time_base = encoder->time_base;
        if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            break;
        if (avformat_write_header(format, nullptr) < 0)
            break;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = kM4aRate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        // The encoder sets frame_size when it is opened, so the frame cannot be sized earlier.
        frame->nb_samples = encoder->frame_size;
        if (av_frame_get_buffer(frame, 0) < 0)
            break;
        bool failed = false;
        // The last frame is padded with silence. With 1024-sample frames, 44100 samples take 44
        // frames, the last holding 68 samples and 956 zeros.
        for (size_t pos = 0; pos < samples.size() && !failed; pos += size_t(encoder->frame_size)) {
            // The encoder may still refer to the previous contents; this gives the frame a buffer
            // of its own before it is overwritten.
            if (av_frame_make_writable(frame) < 0)
                failed = true;
            auto* dst = reinterpret_cast<float*>(frame->data[0]);
            for (int i = 0; i < encoder->frame_size; ++i)
                dst[i] = pos + size_t(i) < samples.size() ? samples[pos + size_t(i)] : 0.0f;
            frame->pts = static_cast<int64_t>(pos);
            if (avcodec_send_frame(encoder, frame) < 0 || !write_packets())
                failed = true;
        }
        // The null frame flushes the encoder, and its last packets must be written before the
        // trailer.
        if (failed || avcodec_send_frame(encoder, nullptr) < 0 || !write_packets())
            break;
        ok = av_write_trailer(format) == 0;
    } while (false);
    // Still null if the file was never opened.
    if (format->pb)
        avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(format);
    return ok;
}

TEST(FFmpeg, DecodesMp3ToFloatSamples) {
    const Decoded speech = decode_mono(RAZUVOD_FIXTURES_DIR "/speech.mp3");
    ASSERT_GT(speech.sample_rate, 0);
    // The clip lasts a few seconds and is not silent.
    EXPECT_GT(speech.samples.size(), size_t(speech.sample_rate));
    EXPECT_GT(rms(speech.samples, 0, speech.samples.size()), 1e-3);
}

TEST(FFmpeg, M4aRoundTripKeepsTheSignal) {
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("razuvod-ffmpeg-" + std::to_string(getpid()) + ".m4a");
    const std::vector<float> tone = sine(1.0, 440.0, 0.5f);
    ASSERT_TRUE(write_m4a(path.string(), tone));
    const Decoded back = decode_mono(path.string());
    // Removed before the assertions, which would leave the function early on failure.
    std::filesystem::remove(path);
    ASSERT_EQ(back.sample_rate, kM4aRate);
    // Padding to whole frames can make the result longer than the tone.
    ASSERT_GE(back.samples.size(), tone.size());
    // Compare the loudness away from the edges (the encoder adds priming samples).
    const double expected = rms(tone, kM4aRate / 10, kM4aRate * 9 / 10);
    // Samples 4410 to 39690 are compared. RMS ignores the small shift from priming, and a sine of
    // amplitude 0.5 gives about 0.354, so the tolerance is about 0.007.
    const double found = rms(back.samples, kM4aRate / 10, kM4aRate * 9 / 10);
    EXPECT_NEAR(found, expected, expected * 0.02);
}

}  // namespace
