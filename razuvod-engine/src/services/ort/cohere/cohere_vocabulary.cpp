/*
 * Reads the token table of the model and builds decoder prompts from it. parse fills two lookups,
 * text by id and id by text, and skips malformed lines instead of failing. The prompt builders
 * turn a language into its token text and resolve each text to an id through required, so a
 * vocabulary lacking a needed token is reported when a prompt is built, not when the table is
 * parsed.
 */
#include "services/ort/cohere/cohere_vocabulary.hpp"

#include <fmt/core.h>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

// A decimal unsigned 64-bit number with at most one leading "+".
std::optional<std::uint64_t> parse_id(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Covers both an empty text and a lone "+"; a second sign is refused in the loop as a
    // non-digit.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying that value * 10 + digit still fits. At 1844674407370955161 a
        // next digit 5 gives exactly the maximum and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Has to agree with cohere_language_code: a language added there but not here would be prompted as
// English through the default case, which also serves English itself.
std::string_view language_token(std::optional<Language> language) {
    if (!language || *language == Language::Auto) {
        return "<|unklang|>";
    }
    switch (*language) {
        case Language::Arabic:
            return "<|ar|>";
        case Language::German:
            return "<|de|>";
        case Language::Spanish:
            return "<|es|>";
        case Language::French:
            return "<|fr|>";
        case Language::Italian:
            return "<|it|>";
        case Language::Japanese:
            return "<|ja|>";
        case Language::Korean:
            return "<|ko|>";
        case Language::Dutch:
            return "<|nl|>";
        case Language::Polish:
            return "<|pl|>";
        case Language::Portuguese:
            return "<|pt|>";
        case Language::Vietnamese:
            return "<|vi|>";
        case Language::Chinese:
            return "<|zh|>";
        default:
            return "<|en|>";
    }
}

}  // namespace

// The codes are the token texts without their "<|" and "|>", which language_id_for puts back.
// Callers use an absent code as the sign that a language is not accepted.
std::optional<std::string_view> cohere_language_code(Language language) {
    switch (language) {
        case Language::Arabic:
            return "ar";
        case Language::German:
            return "de";
        case Language::English:
            return "en";
        case Language::Spanish:
            return "es";
        case Language::French:
            return "fr";
        case Language::Italian:
            return "it";
        case Language::Japanese:
            return "ja";
        case Language::Korean:
            return "ko";
        case Language::Dutch:
            return "nl";
        case Language::Polish:
            return "pl";
        case Language::Portuguese:
            return "pt";
        case Language::Vietnamese:
            return "vi";
        case Language::Chinese:
            return "zh";
        default:
            return std::nullopt;
    }
}

CohereVocabulary CohereVocabulary::parse(std::string_view text) {
    CohereVocabulary vocabulary;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further newline the rest of the text was the last line, and emptying it ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Drops the carriage return of a CRLF file, which would otherwise make each id unreadable.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Searching from the end lets a token contain spaces: "a b 12" is the token "a b" with id
        // 12.
        const std::size_t space = line.rfind(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        const std::optional<std::uint64_t> id = parse_id(line.substr(space + 1));
        if (!id) {
            continue;
        }
        // Ids far beyond any vocabulary would make the table huge; such a line is no token.
        if (*id >= (std::uint64_t{1} << 24)) {
            continue;
        }
        const auto index = static_cast<std::size_t>(*id);
        // Ids may come in any order, so the table grows to the highest one seen. A first line with
        // id 5 makes six entries, with 0 to 4 empty until their lines arrive.
        if (index >= vocabulary.id_to_token.size()) {
            vocabulary.id_to_token.resize(index + 1);
        }
        std::string token(line.substr(0, space));
        // The two lookups are written independently: after "a 1" and "b 1", id 1 reads as "b",
        // while both "a" and "b" are still found as 1.
        vocabulary.id_to_token[index] = token;
        vocabulary.token_to_id.insert_or_assign(std::move(token), *id);
    }
    return vocabulary;
}

std::optional<std::int64_t> CohereVocabulary::find(std::string_view token) const {
    // The map is keyed by std::string without mixed-type lookup, so the view is copied into a key.
    const auto found = token_to_id.find(std::string(token));
    if (found == token_to_id.end()) {
        return std::nullopt;
    }
    // Ids stored by parse are below 2^24, so the signed result keeps their value.
    return static_cast<std::int64_t>(found->second);
}

Result<std::int64_t> CohereVocabulary::required(std::string_view token, Location where) const {
    if (auto id = find(token)) {
        return *id;
    }
    return fail(EngineError::transcription(fmt::format("Missing required Cohere token: {}", token)),
                where);
}

Result<std::vector<std::int64_t>> CohereVocabulary::prompt_ids(std::optional<Language> language,
                                                               Location where) const {
    const std::string_view language_text = language_token(language);
    // The language fills two places in a row: for German the fourth and fifth tokens are both
    // "<|de|>". The order is part of the prompt, and a single missing token fails all of it.
    const std::array<std::string_view, 9> prompt{
        "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
        language_text,        language_text,           "<|pnc|>",
        "<|noitn|>",          "<|notimestamp|>",       "<|nodiarize|>",
    };
    std::vector<std::int64_t> ids;
    for (const std::string_view token : prompt) {
        ids.push_back(RZ_TRY(required(token, where)));
    }
    return ids;
}

// Starts with the same three tokens as the transcription prompt and stops where that one names the
// language, so the logits after it can be read as language scores.
Result<std::vector<std::int64_t>> CohereVocabulary::detection_prompt_ids(Location where) const {
    std::vector<std::int64_t> ids;
    for (const std::string_view token :
         {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>"}) {
        ids.push_back(RZ_TRY(required(token, where)));
    }
    // Optional, hence find and not required: a vocabulary without this token still gives a usable
    // prompt of three.
    if (auto predict = find("<|predict_lang|>")) {
        ids.push_back(*predict);
    }
    return ids;
}

Result<std::int64_t> CohereVocabulary::language_id_for(std::string_view code,
                                                       Location where) const {
    if (auto id = find(fmt::format("<|{}|>", code))) {
        return *id;
    }
    return fail(
        EngineError::transcription(fmt::format("Missing required Cohere language token: {}", code)),
        where);
}

}  // namespace razuvod::engine
