/*
 * Splits text into sentences, reduces them to keys, and uses the keys to leave out sentences that
 * repeat or that a following text already holds. Keys serve for comparison only: what is written
 * out are the original stretches of text. These are passed around as views, so the text they came
 * from must stay alive while they are in use. The UTF-8 overloads decode, run the overload over
 * characters and encode the result.
 */
#include "util/text_cleaning/sentences.hpp"

#include <unordered_map>
#include <unordered_set>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"
#include "util/text_cleaning/character_sets.hpp"
#include "util/text_cleaning/character_steps.hpp"

namespace razuvod::engine {

std::vector<std::u32string_view> split_sentences(std::u32string_view text) {
    std::vector<std::u32string_view> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each terminator closes a sentence, even right after another one: "え!?" gives "え!" and
        // "?", the second with an empty key.
        if (is_sentence_terminator(text[i])) {
            sentences.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    const std::u32string_view rest = text.substr(start);
    // A blank rest is dropped, so joining the sentences again may lack the white space that ended
    // the text.
    if (!utf8::trim_white_space(rest).empty()) {
        sentences.push_back(rest);
    }
    return sentences;
}

std::vector<std::string> split_sentences(std::string_view text) {
    // Must stay in a variable, since the sentences in the loop are views into it.
    const std::u32string chars = utf8::decode(text, utf8::IllFormed::MaximalSubpart);
    std::vector<std::string> sentences;
    for (const std::u32string_view sentence : split_sentences(chars)) {
        sentences.push_back(utf8::encode(sentence));
    }
    return sentences;
}

std::u32string normalize_sentence_key(std::u32string_view text) {
    std::u32string key;
    key.reserve(text.size());
    for (const char32_t c : text) {
        if (!utf8::is_white_space(c)) {
            key.push_back(c);
        }
    }
    // White space is gone by now, so marks that it separated are stripped together: "そう。 ！" gives
    // "そう". A text of nothing but such marks and white space ends up with an empty key.
    while (!key.empty() && is_key_tail_mark(key.back())) {
        key.pop_back();
    }
    return key;
}

std::string normalize_sentence_key(std::string_view text) {
    return utf8::encode(
        normalize_sentence_key(utf8::decode(text, utf8::IllFormed::MaximalSubpart)));
}

std::u32string remove_repeated_sentences(std::u32string_view text, std::size_t min_key_chars,
                                         RepeatedSentences repeated) {
    const std::vector<std::u32string_view> sentences = split_sentences(text);
    std::vector<std::u32string> keys;
    keys.reserve(sentences.size());
    // This map and the set below hold views into the strings in `keys`, so `keys` must be complete
    // before the first view is taken and must not change afterwards.
    std::unordered_map<std::u32string_view, std::size_t> occurrences;
    for (const std::u32string_view sentence : sentences) {
        keys.push_back(normalize_sentence_key(sentence));
    }
    const auto eligible = [&](const std::u32string& key) {
        // Empty keys are refused even when min_key_chars is 0; otherwise sentences made only of
        // marks would count as repeats of one another.
        return !key.empty() && key.size() >= min_key_chars;
    };
    for (const std::u32string& key : keys) {
        if (eligible(key)) {
            ++occurrences[key];
        }
    }

    std::u32string out;
    out.reserve(text.size());
    std::unordered_set<std::u32string_view> written;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const std::u32string& key = keys[i];
        // Eligible keys were all counted above, so this lookup adds no entry.
        if (eligible(key) && occurrences[key] >= 2) {
            // The insertion succeeds only for the first occurrence, which is then kept. With
            // min_key_chars 3, "そうです！はい！そうです。" becomes "そうです！はい！" under KeepFirst and "はい！" under
            // DropAll.
            if (repeated == RepeatedSentences::DropAll || !written.insert(key).second) {
                continue;
            }
        }
        out.append(sentences[i]);
    }
    return out;
}

std::string remove_repeated_sentences(std::string_view text, std::size_t min_key_chars,
                                      RepeatedSentences repeated) {
    return utf8::encode(remove_repeated_sentences(
        utf8::decode(text, utf8::IllFormed::MaximalSubpart), min_key_chars, repeated));
}

std::u32string trim_prev_tail_if_contained_in_current(std::u32string_view prev,
                                                      std::u32string_view current) {
    // Without this exit, blank sentences at the end of `prev` would be dropped even when `current`
    // holds nothing to compare with.
    if (utf8::trim_white_space(prev).empty() || utf8::trim_white_space(current).empty()) {
        return std::u32string(prev);
    }
    const std::vector<std::u32string_view> sentences = split_sentences(prev);
    const std::u32string current_key = normalize_sentence_key(current);
    std::size_t kept = sentences.size();
    // Walks backwards and stops at the first sentence that `current` lacks, so earlier ones stay
    // even if `current` holds them. For "今日は雨。傘がいる。" and "傘がいるね。", the key "傘がいる" is found and its
    // sentence dropped, "今日は雨" is not found, and "今日は雨。" remains.
    while (kept > 0) {
        const std::u32string key = normalize_sentence_key(sentences[kept - 1]);
        if (!key.empty() && current_key.find(key) == std::u32string::npos) {
            break;
        }
        --kept;
    }
    std::u32string out;
    for (std::size_t i = 0; i < kept; ++i) {
        out.append(sentences[i]);
    }
    return out;
}

std::string trim_prev_tail_if_contained_in_current(std::string_view prev,
                                                   std::string_view current) {
    return utf8::encode(trim_prev_tail_if_contained_in_current(
        utf8::decode(prev, utf8::IllFormed::MaximalSubpart),
        utf8::decode(current, utf8::IllFormed::MaximalSubpart)));
}

}  // namespace razuvod::engine
