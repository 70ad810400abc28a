#include "llm/provider/llama_cpp/tool_codec/white_space.hpp"

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::engine::llm {
namespace {

// The byte offsets of the first character that is not white space and of the end of the last
// one (both text.size() when there is none).
std::pair<std::size_t, std::size_t> content_bounds(std::string_view text) {
    std::size_t first = text.size();
    std::size_t end = text.size();
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart);
        if (!c.well_formed || !utf8::is_white_space(c.value)) {
            if (first == text.size()) {
                first = at;
            }
            end = at + c.length;
        }
        at += c.length;
    }
    return {first, first == text.size() ? text.size() : end};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const auto [first, end] = content_bounds(text);
    return text.substr(first, end - first);
}

std::string_view trim_leading_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart);
        if (!c.well_formed || !utf8::is_white_space(c.value)) {
            return text.substr(at);
        }
        at += c.length;
    }
    return {};
}

}  // namespace razuvod::engine::llm
