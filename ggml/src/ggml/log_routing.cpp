/*
 * Turns the messages of ggml and llama.cpp into events of the application's log. Each route
 * function first maps the library's level number to a log level, then asks whether that level is
 * enabled for the target, and only then repairs and trims the text and emits it. The two libraries
 * share the level mapping and differ in how they treat continuations, trailing white space and
 * empty messages.
 */
#include "ggml/log_routing.hpp"

#include <ggml.h>

#include <cstdint>
#include <cstring>

#include "log/log.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::ggml {

namespace {

bool is_unicode_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Removes trailing white space from well-formed UTF-8 text.
void trim_end_white_space(std::string& text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto lead = static_cast<unsigned char>(text[start]);
        const std::size_t length = text.size() - start;
        // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3, 0x7F >>
        // 3 is 0x0F and the lead gives 3; two shifts by six then make 0x3000, an ideographic
        // space.
        std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t i = start + 1; i < text.size(); ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
        }
        if (!is_unicode_white_space(c)) {
            return;
        }
        text.erase(start);
    }
}

log::Level shared_level(int ggml_level, log::Level otherwise) {
    switch (ggml_level) {
        case GGML_LOG_LEVEL_DEBUG:
            return log::Level::Debug;
        case GGML_LOG_LEVEL_INFO:
            return log::Level::Info;
        case GGML_LOG_LEVEL_WARN:
            return log::Level::Warn;
        case GGML_LOG_LEVEL_ERROR:
            return log::Level::Error;
        default:
            return otherwise;
    }
}

void ggml_log_to_tracing(ggml_log_level level, const char* text, void* /*user_data*/) {
    route_ggml_log(level, text);
}

}  // namespace

log::Level ggml_message_level(int ggml_level) {
    return shared_level(ggml_level, log::Level::Trace);
}

log::Level llama_message_level(int ggml_level) {
    // CONT is picked out before the shared mapping, which would give it the fallback level.
    return ggml_level == GGML_LOG_LEVEL_CONT ? log::Level::Debug
                                             : shared_level(ggml_level, log::Level::Trace);
}

std::string ggml_message_text(const char* text) {
    std::string message =
        utf8::repaired(text == nullptr ? "" : text, utf8::IllFormed::MaximalSubpart);
    // A carriage return stops the loop, so "loaded\r\n" becomes "loaded\r".
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return message;
}

std::optional<std::string> llama_message_text(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string message = utf8::repaired(text, utf8::IllFormed::MaximalSubpart);
    trim_end_white_space(message);
    if (message.empty()) {
        return std::nullopt;
    }
    return message;
}

void route_library_log(std::string_view target, log::Level level, std::string_view message) {
    // The message is an argument, not the format string, so braces inside it are printed as they
    // are.
    RZ_LOG(level, target, "{}", message);
}

void route_ggml_log(int ggml_level, const char* text) {
    const log::Level level = ggml_message_level(ggml_level);
    if (log::enabled(level, GGML_LOG_TARGET)) {
        route_library_log(GGML_LOG_TARGET, level, ggml_message_text(text));
    }
}

void route_llama_log(std::string_view target, int ggml_level, const char* text) {
    const log::Level level = llama_message_level(ggml_level);
    if (!log::enabled(level, target)) {
        return;
    }
    if (auto message = llama_message_text(text)) {
        route_library_log(target, level, *message);
    }
}

void register_tracing_log() {
    ggml_log_set(&ggml_log_to_tracing, nullptr);
}

}  // namespace razuvod::ggml
