#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

// The protocol markers of the native tool formats. A parser refuses text before the first call
// that holds a marker of either format, whichever format it reads.
namespace razuvod::engine::llm {

inline constexpr std::array<std::string_view, 4> GEMMA4_MARKERS = {
    "<|tool_call>", "<tool_call|>", "<|tool_response>", "<tool_response|>"};

inline constexpr std::array<std::string_view, 8> QWEN35_MARKERS = {
    "<tool_call>", "</tool_call>", "<function=",      "</function>",
    "<parameter=", "</parameter>", "<tool_response>", "</tool_response>"};

inline bool contains_any(std::string_view text, std::span<const std::string_view> markers) {
    return std::any_of(markers.begin(), markers.end(), [text](std::string_view marker) {
        return text.find(marker) != std::string_view::npos;
    });
}

inline bool contains_native_protocol_marker(std::string_view text) {
    return contains_any(text, GEMMA4_MARKERS) || contains_any(text, QWEN35_MARKERS);
}

}  // namespace razuvod::engine::llm
