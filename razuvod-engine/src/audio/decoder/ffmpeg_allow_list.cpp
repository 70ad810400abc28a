/*
 * Checks a demuxer's name against a fixed table and lists the audio decoders registered in the
 * linked libavcodec.
 */
#include "audio/decoder/ffmpeg_allow_list.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>

namespace razuvod::engine {
namespace {

// Each entry is a full FFmpeg name, commas included, so "mp4" alone does not match.
constexpr std::array<std::string_view, 7> kDemuxers{
    "wav", "mp3", "mov,mp4,m4a,3gp,3g2,mj2", "aac", "ogg", "flac", "matroska,webm",
};

}  // namespace

bool is_allowed_demuxer(std::string_view name) {
    return std::find(kDemuxers.begin(), kDemuxers.end(), name) != kDemuxers.end();
}

const std::string& audio_decoder_names() {
    // Built on the first call; later calls return the same string.
    static const std::string names = [] {
        std::string out;
        void* position = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&position)) {
            if (av_codec_is_decoder(codec) == 0 || codec->type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (!out.empty())
                out += ',';
            out += codec->name;
        }
        return out;
    }();
    return names;
}

}  // namespace razuvod::engine
