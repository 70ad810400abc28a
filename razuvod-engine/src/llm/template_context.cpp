/*
 * Builds the JSON context that prompt templates read, from optional texts, the engine version and
 * the local time. build_common_ctx calls its clock once and formats both the date and the time
 * from that reading. The clock is a parameter, so a caller can pass a fixed time.
 */
#include "llm/template_context.hpp"

#include <array>
#include <chrono>

#include "json/tree.hpp"
#include "util/version.hpp"

namespace razuvod::engine::llm {
namespace {

std::string format_time(const std::tm& time, const char* format) {
    std::array<char, 64> buffer{};
    // strftime returns the length without the terminating null, or 0 when the result does not fit,
    // which would give an empty string. The formats used here need about ten characters of the 64.
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &time);
    return std::string(buffer.data(), length);
}

}  // namespace

std::tm read_local_clock() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // localtime_r fails only for a time beyond its year range; the zero time then stands in.
    if (::localtime_r(&now, &local) == nullptr) {
        local = std::tm{};
    }
    return local;
}

json::Tree build_common_ctx(std::optional<std::string> text,
                            std::optional<std::string> prev_sentence, const LocalClock& clock) {
    const std::tm now = clock();
    json::Tree context = json::Tree::object();
    context["text"] = json::string_value(text.value_or(""));
    context["prev_sentence"] = json::string_value(prev_sentence.value_or(""));
    context["app"] = {{"version", std::string(ENGINE_VERSION)}};
    context["now"] = {{"local_ymd", format_time(now, "%Y-%m-%d")},
                      {"local_hms", format_time(now, "%H:%M:%S")}};
    return context;
}

}  // namespace razuvod::engine::llm
