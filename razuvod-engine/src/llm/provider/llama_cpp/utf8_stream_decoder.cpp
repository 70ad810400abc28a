/*
 * Turns byte pieces that may end mid-character into valid UTF-8 by holding an unfinished tail
 * between pushes, so finish must follow the last push or that tail never comes out.
 */
#include "llm/provider/llama_cpp/utf8_stream_decoder.hpp"

#include <cstddef>
#include <utility>

#include "utf8/utf8.hpp"

namespace razuvod::engine::llm {

namespace {

// The length of the sequence a lead byte starts; 0 when it starts none.
std::size_t announced_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::string Utf8StreamDecoder::push(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const utf8::Decoded decoded =
            utf8::decode_at(pending_, pos, utf8::IllFormed::MaximalSubpart);
        const bool reaches_end = pos + decoded.length == pending_.size();
        // Only a lead byte still owed bytes at the very end waits: E3 81 has length 2 of an
        // announced 3 and is kept, while a stray 80 announces 0 and becomes U+FFFD at once.
        if (!decoded.well_formed && reaches_end &&
            decoded.length < announced_length(static_cast<unsigned char>(pending_[pos]))) {
            break;
        }
        pos += decoded.length;
    }
    std::string text =
        utf8::repaired(std::string_view(pending_).substr(0, pos), utf8::IllFormed::MaximalSubpart);
    pending_.erase(0, pos);
    return text;
}

std::string Utf8StreamDecoder::finish() {
    std::string text = utf8::repaired(pending_, utf8::IllFormed::MaximalSubpart);
    pending_.clear();
    return text;
}

}  // namespace razuvod::engine::llm
