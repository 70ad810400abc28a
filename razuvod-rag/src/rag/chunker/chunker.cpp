#include "rag/chunker/chunker.hpp"

#include <algorithm>
#include <span>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

bool is_sentence_terminator(char32_t c) {
    switch (c) {
        case U'\n':
        case U'!':
        case U'.':
        case U'?':
        case U'\u3002':  // 。
        case U'\uFF1F':  // ？
        case U'\uFF01':  // ！
            return true;
        default:
            return false;
    }
}

Chunk chunk_of(const std::u32string& chars, Span span) {
    return {utf8::encode(std::u32string_view(chars).substr(span.start, span.end - span.start)),
            span};
}

std::vector<Chunk> fixed_size_chunks(const std::u32string& chars, std::size_t max_chars,
                                     std::size_t overlap) {
    const std::size_t n = chars.size();
    std::vector<Chunk> chunks;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(start + max_chars, n);
        chunks.push_back(chunk_of(chars, {start, end}));
        if (start + max_chars >= n) {
            break;
        }
        const std::size_t next = end > overlap ? end - overlap : 0;
        start = next > start ? next : end;
        if (start >= n) {
            break;
        }
    }
    return chunks;
}

// The sentences of the text as spans that tile it: each ends at a terminator, and a run of
// terminators (a second full stop, a blank line) joins the sentence before it.
std::vector<Span> split_sentences(const std::u32string& chars) {
    std::vector<Span> sentences;
    std::size_t start = 0;
    bool has_content = false;  // the pending sentence holds a character that is no terminator
    for (std::size_t count = 1; count <= chars.size(); ++count) {
        if (!is_sentence_terminator(chars[count - 1])) {
            has_content = true;
            continue;
        }
        if (has_content || sentences.empty()) {
            sentences.push_back({start, count});
        } else {
            sentences.back().end = count;
        }
        start = count;
        has_content = false;
    }
    if (start < chars.size()) {
        sentences.push_back({start, chars.size()});
    }
    return sentences;
}

std::size_t length(Span span) {
    return span.end - span.start;
}

// Where the chunk after the full chunk of sentences [first, end) starts: early enough that it
// repeats at least `overlap` characters of whole sentences where it can, and always at least
// one sentence after `first`.
std::size_t next_first_sentence(std::span<const Span> sentences, std::size_t first, std::size_t end,
                                std::size_t total, std::size_t overlap) {
    if (overlap == 0) {
        return end;
    }
    const std::size_t target = total > overlap ? total - overlap : 0;
    std::size_t remainder = total;
    std::size_t j = end - 1;
    while (true) {
        remainder -= length(sentences[j]);
        if (remainder <= target || j == first) {
            break;
        }
        --j;
    }
    return std::max(j, first + 1);
}

std::vector<Chunk> sentence_chunks(const std::u32string& chars, std::size_t max_chars,
                                   std::size_t overlap) {
    const std::vector<Span> sentences = split_sentences(chars);
    const std::size_t m = sentences.size();
    std::vector<Chunk> chunks;
    std::size_t i = 0;
    while (i < m) {
        const std::size_t first = i;
        std::size_t next = 0;
        if (length(sentences[i]) > max_chars) {
            // Too long for any chunk: alone, and never cut.
            next = ++i;
        } else {
            std::size_t total = 0;
            while (i < m && total + length(sentences[i]) <= max_chars) {
                total += length(sentences[i]);
                ++i;
            }
            next = i == m ? m : next_first_sentence(sentences, first, i, total, overlap);
        }
        // Sentences tile the text, so the chunk is the characters from its first sentence's
        // start to its last sentence's end.
        chunks.push_back(chunk_of(chars, {sentences[first].start, sentences[i - 1].end}));
        i = next;
    }
    return chunks;
}

}  // namespace

Result<std::vector<Chunk>> chunk_text_with_spans(std::string_view text,
                                                 const ChunkerConfig& config) {
    RZ_TRY(config.validate());
    if (text.empty()) {
        return std::vector<Chunk>{};
    }
    const std::u32string chars = utf8::decode(text, utf8::IllFormed::MaximalSubpart);
    const auto max_chars = static_cast<std::size_t>(config.max_chars);
    const auto overlap = static_cast<std::size_t>(config.overlap);
    switch (config.strategy) {
        case ChunkerStrategy::FixedSize:
            return fixed_size_chunks(chars, max_chars, overlap);
        case ChunkerStrategy::Sentence:
            return sentence_chunks(chars, max_chars, overlap);
    }
    return std::vector<Chunk>{};
}

}  // namespace razuvod::rag
