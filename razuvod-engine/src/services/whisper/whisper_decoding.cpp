/*
 * Converts between the engine's values and what whisper.cpp takes and gives: language codes, the
 * initial prompt, thread counts, timestamps and token pieces. The functions keep no state and make
 * no whisper.cpp calls. Before decoding, the prompt is built for the chosen language and then
 * packed with the language code and thread count into the settings. After decoding, times are
 * converted to seconds and token pieces are merged into readable text.
 */
#include "services/whisper/whisper_decoding.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "log/log.hpp"
#include "services/whisper/log_target.hpp"
#include "utf8/utf8.hpp"
#include "util/text_cleaning/cleaners.hpp"

namespace razuvod::engine {
namespace {

// The prompt is passed to whisper.cpp as a C string, where an embedded NUL would cut off
// everything after it.
std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

std::string joined_surfaces(const std::vector<GlossaryTerm>& terms) {
    std::string joined;
    for (const GlossaryTerm& term : terms) {
        if (!joined.empty()) {
            joined += "、";
        }
        joined += term.surface;
    }
    return joined;
}

}  // namespace

std::optional<std::string_view> whisper_language_code(Language language) {
    if (language == Language::Auto || language == Language::Unknown) {
        return std::nullopt;
    }
    return language_code(language);
}

std::optional<Language> language_from_whisper_code(const char* code) {
    if (code == nullptr) {
        return std::nullopt;
    }
    return language_from_str(code);
}

// Skips only below the minimum; a probability equal to it is accepted. An unmapped code does not
// cause a skip: the decision then carries no language.
LanguageDecision decide_detected_language(const char* code, float probability) {
    if (probability < MIN_LANGUAGE_PROBABILITY) {
        return LanguageDecision{.skip = true, .language = std::nullopt, .probability = probability};
    }
    return LanguageDecision{
        .skip = false, .language = language_from_whisper_code(code), .probability = probability};
}

std::string build_initial_prompt(const std::optional<std::string>& initial_prompt,
                                 const std::optional<std::vector<GlossaryTerm>>& glossary_terms,
                                 std::optional<Language> language) {
    std::optional<std::string> cleaned;
    if (initial_prompt) {
        cleaned = clean_for_whisper(*initial_prompt);
    }
    // Length is counted in characters, not bytes, so Japanese text at three bytes a character is
    // measured like English. Glossary terms are added only when the cleaned prompt exceeds the
    // limit; with a short or absent prompt they are left out.
    const bool is_long =
        cleaned &&
        utf8::character_count(*cleaned, utf8::IllFormed::MaximalSubpart) > LONG_PROMPT_CHARS;
    RZ_TRACE(WHISPER_CPP_LOG_TARGET,
             log::Fields{{"glossary_terms_count", glossary_terms ? glossary_terms->size() : 0}},
             "Building initial prompt");

    std::string terms;
    if (is_long && glossary_terms) {
        terms = joined_surfaces(*glossary_terms);
    }
    std::string prompt;
    // An absent language takes the English wording. With a long text P and the terms A and B, the
    // other branch gives "Candidate terms: A、B. P".
    if (language == Language::Japanese) {
        if (!terms.empty()) {
            prompt += fmt::format("用語候補: {}。 ", terms);
        }
        if (cleaned) {
            prompt += fmt::format("{}、。", *cleaned);
        }
    } else {
        if (!terms.empty()) {
            prompt += fmt::format("Candidate terms: {}. ", terms);
        }
        if (cleaned) {
            prompt += *cleaned;
        }
    }
    return without_nul(std::move(prompt));
}

int whisper_thread_count(std::uint32_t n_threads) {
    return static_cast<int>(std::min<std::uint32_t>(n_threads, INT_MAX));
}

DecodingSettings make_decoding_settings(std::uint32_t n_threads, std::optional<Language> language,
                                        std::string initial_prompt) {
    DecodingSettings settings;
    settings.n_threads = whisper_thread_count(n_threads);
    if (language) {
        if (auto code = whisper_language_code(*language)) {
            settings.language_code = std::string(*code);
        }
    }
    // An empty prompt is left unset, so full_params keeps whisper.cpp's default of no prompt.
    if (!initial_prompt.empty()) {
        settings.initial_prompt = std::move(initial_prompt);
    }
    return settings;
}

// whisper.cpp counts time in steps of 10 ms: 150 becomes 1500 ms, then 1.5 s. Negative times
// become 0.
float segment_time_seconds(std::int64_t timestamp) {
    return static_cast<float>(std::max<std::int64_t>(timestamp, 0) * 10) / 1000.0f;
}

// Gathers pieces until their bytes form valid UTF-8, then emits one token with the mean
// probability. A character split over two pieces of 0.4 and 0.8 becomes one token of 0.6.
std::vector<TranscriptionToken> merge_token_pieces(std::span<const TokenPiece> pieces) {
    std::vector<TranscriptionToken> tokens;
    std::string buffer;
    float sum = 0.0f;
    std::size_t count = 0;
    for (const TokenPiece& piece : pieces) {
        buffer += piece.bytes;
        sum += piece.probability;
        ++count;
        // An empty piece emits nothing, but its probability still counts towards the next token's
        // mean.
        if (buffer.empty() || !utf8::is_valid(buffer)) {
            continue;
        }
        // Drops whisper.cpp's bracketed markers such as "[_BEG_]", and equally any other complete
        // piece in brackets; "[]" is too short and is kept.
        const bool special = buffer.size() >= 3 && buffer.front() == '[' && buffer.back() == ']';
        if (!special) {
            tokens.push_back(TranscriptionToken{buffer, sum / static_cast<float>(count)});
        }
        buffer.clear();
        sum = 0.0f;
        count = 0;
    }
    // Bytes left at the end never formed valid text, so they are repaired and kept as a last
    // token.
    if (!buffer.empty()) {
        std::string text = utf8::repaired(buffer, utf8::IllFormed::MaximalSubpart);
        if (!text.empty()) {
            const float probability = count == 0 ? 0.0f : sum / static_cast<float>(count);
            tokens.push_back(TranscriptionToken{std::move(text), probability});
        }
    }
    return tokens;
}

}  // namespace razuvod::engine
