/*
 * Defines wrappers with the names of FFmpeg functions, each of which asks due whether this call
 * must fail and otherwise forwards to the real function. FfmpegFault arms the shared index and
 * clears the recorded names; due appends a name for each counted call and compares its position
 * with that index. The state is global and guarded by one mutex, so only one fault can be armed at
 * a time.
 */
#include "ffmpeg_faults.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_faults_mutex;
int g_fail_at = -1;  // -1: nothing is watched
std::vector<std::string> g_calls;

// FFmpeg's own definition of `name`.
template <class F>
F* next_definition(const char* name) {
    // RTLD_NEXT searches the objects loaded after this one, so it skips the wrapper of the same
    // name; an ordinary lookup could find the wrapper and recurse without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
        std::abort();
    return reinterpret_cast<F*>(symbol);
}

// Whether the watched call from `caller` is the one to fail; counts it when it comes from this
// program's own code.
bool due(const char* name, const void* caller) {
    // dladdr tells which loaded object holds an address. The call counts only if its return
    // address lies in the same object as due itself.
    Dl_info here{};
    Dl_info from{};
    if (dladdr(reinterpret_cast<const void*>(&due), &here) == 0 || dladdr(caller, &from) == 0 ||
        here.dli_fbase != from.dli_fbase)
        return false;
    std::lock_guard lock(g_faults_mutex);
    if (g_fail_at < 0)
        return false;
    g_calls.emplace_back(name);
    // The name is already appended, so size minus one is this call's 0-based index. Later calls
    // are still recorded but no longer match, so one fault fails one call.
    return static_cast<int>(g_calls.size()) - 1 == g_fail_at;
}

}  // namespace

// A macro, because the return address must be taken in the wrapper's own frame; inside a helper
// function it would point back into the wrapper.
#define RZ_CALLER __builtin_extract_return_addr(__builtin_return_address(0))

extern "C" {

void* av_malloc(size_t size) {
    // The static local looks the function up once, on the first call, and its initialization is
    // thread-safe.
    static auto* real = next_definition<void*(size_t)>("av_malloc");
    return due("av_malloc", RZ_CALLER) ? nullptr : real(size);
}

AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag,
                                void* opaque, int (*read_packet)(void*, uint8_t*, int),
                                int (*write_packet)(void*, uint8_t*, int),
                                int64_t (*seek)(void*, int64_t, int)) {
    // decltype takes the type from FFmpeg's header, so the forwarding pointer follows the declared
    // signature.
    static auto* real = next_definition<decltype(avio_alloc_context)>("avio_alloc_context");
    return due("avio_alloc_context", RZ_CALLER)
               ? nullptr
               : real(buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek);
}

AVFormatContext* avformat_alloc_context() {
    static auto* real = next_definition<decltype(avformat_alloc_context)>("avformat_alloc_context");
    return due("avformat_alloc_context", RZ_CALLER) ? nullptr : real();
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    static auto* real = next_definition<decltype(avcodec_alloc_context3)>("avcodec_alloc_context3");
    return due("avcodec_alloc_context3", RZ_CALLER) ? nullptr : real(codec);
}

AVPacket* av_packet_alloc() {
    static auto* real = next_definition<decltype(av_packet_alloc)>("av_packet_alloc");
    return due("av_packet_alloc", RZ_CALLER) ? nullptr : real();
}

AVFrame* av_frame_alloc() {
    static auto* real = next_definition<decltype(av_frame_alloc)>("av_frame_alloc");
    return due("av_frame_alloc", RZ_CALLER) ? nullptr : real();
}

// Only the flush (no packet) is watched; a failing packet is the decoder's ordinary path.
int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
    static auto* real = next_definition<decltype(avcodec_send_packet)>("avcodec_send_packet");
    // The null test comes first so that sending an ordinary packet is neither recorded nor counted
    // toward the index. On failure the context is left untouched, as the real function is not
    // called.
    if (packet == nullptr && due("avcodec_send_packet", RZ_CALLER))
        return AVERROR(ENOMEM);
    return real(context, packet);
}

}  // extern "C"

namespace razuvod::engine::testing {

FfmpegFault::FfmpegFault(int index) {
    std::lock_guard lock(g_faults_mutex);
    g_fail_at = index;
    // Indexes count from the moment of arming, so names left by the previous fault must go.
    g_calls.clear();
}

FfmpegFault::~FfmpegFault() {
    std::lock_guard lock(g_faults_mutex);
    // Stops recording and failing; the names stay until the next fault clears them.
    g_fail_at = -1;
}

std::vector<std::string> FfmpegFault::calls() const {
    std::lock_guard lock(g_faults_mutex);
    // Returns a copy made under the lock, which stays valid while further calls are recorded.
    return g_calls;
}

}  // namespace razuvod::engine::testing
