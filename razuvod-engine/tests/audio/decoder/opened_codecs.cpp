/*
 * Forwards each avcodec_open2 call, then files the name of a successfully opened codec while
 * watching is on. Flag and list are process-wide under one mutex, so use one OpenedCodecs at a
 * time.
 */
#include "opened_codecs.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_opened_mutex;
bool g_watching = false;
std::vector<std::string> g_others;

}  // namespace

extern "C" int avcodec_open2(AVCodecContext* context, const AVCodec* codec,
                             AVDictionary** options) {
    // RTLD_NEXT skips this definition; a plain call would recurse.
    static auto* real =
        reinterpret_cast<decltype(avcodec_open2)*>(dlsym(RTLD_NEXT, "avcodec_open2"));
    if (real == nullptr)
        std::abort();
    const int result = real(context, codec, options);
    // Read after the open, since `codec` may be null when the context already names one.
    const AVCodec* opened = context != nullptr ? context->codec : nullptr;
    // A video decoder or an audio encoder counts; a failed open doesn't.
    if (result >= 0 && opened != nullptr &&
        (av_codec_is_decoder(opened) == 0 || opened->type != AVMEDIA_TYPE_AUDIO)) {
        std::lock_guard lock(g_opened_mutex);
        if (g_watching)
            g_others.emplace_back(opened->name);
    }
    return result;
}

namespace razuvod::engine::testing {

OpenedCodecs::OpenedCodecs() {
    std::lock_guard lock(g_opened_mutex);
    g_watching = true;
    g_others.clear();
}

OpenedCodecs::~OpenedCodecs() {
    std::lock_guard lock(g_opened_mutex);
    g_watching = false;
}

std::vector<std::string> OpenedCodecs::other_than_audio_decoders() const {
    std::lock_guard lock(g_opened_mutex);
    return g_others;
}

}  // namespace razuvod::engine::testing
