/*
 * Passes FFmpeg's log messages on to the logging facade. Once the hook is installed, each message
 * has its level mapped, is dropped early if that level is disabled, and is otherwise formatted,
 * repaired as UTF-8 and stripped of trailing line breaks.
 */
#include "audio/decoder/ffmpeg_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cstdarg>
#include <mutex>
#include <string>

#include "log/log.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

void log_to_facade(void* context, int level, const char* format, va_list args) {
    if (level < AV_LOG_PANIC)
        return;  // AV_LOG_QUIET
    const log::Level ours = ffmpeg_message_level(level);
    if (!log::enabled(ours, FFMPEG_LOG_TARGET))
        return;
    // A longer message is cut to 1023 characters, possibly inside a multi-byte character, which
    // the repair below takes care of.
    std::array<char, 1024> line{};
    // Every message gets the "[component @ address]" prefix of the object that wrote it.
    int print_prefix = 1;
    if (av_log_format_line2(context, level, format, args, line.data(),
                            static_cast<int>(line.size()), &print_prefix) < 0)
        return;
    std::string message = utf8::repaired(line.data(), utf8::IllFormed::MaximalSubpart);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (!message.empty())
        RZ_LOG(ours, FFMPEG_LOG_TARGET, "{}", message);
}

}  // namespace

// FFmpeg's levels grow with verbosity, so the tests run upwards: AV_LOG_FATAL (8) is below
// AV_LOG_ERROR (16) and gives Error, AV_LOG_DEBUG (48) falls through to Trace.
log::Level ffmpeg_message_level(int ffmpeg_level) {
    if (ffmpeg_level <= AV_LOG_ERROR)
        return log::Level::Error;
    if (ffmpeg_level <= AV_LOG_WARNING)
        return log::Level::Warn;
    if (ffmpeg_level <= AV_LOG_INFO)
        return log::Level::Info;
    if (ffmpeg_level <= AV_LOG_VERBOSE)
        return log::Level::Debug;
    return log::Level::Trace;
}

void install_ffmpeg_log_hook() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&log_to_facade); });
}

}  // namespace razuvod::engine
