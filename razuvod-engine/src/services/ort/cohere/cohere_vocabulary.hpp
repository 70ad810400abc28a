#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error_stack/result.hpp"
#include "lang/language.hpp"

namespace razuvod::engine {

// The languages the model accepts in its prompt, in the order language detection tries them.
inline constexpr std::array<Language, 13> COHERE_LANGUAGES{
    Language::Arabic,  Language::German,  Language::English,    Language::Spanish,
    Language::French,  Language::Italian, Language::Japanese,   Language::Korean,
    Language::Dutch,   Language::Polish,  Language::Portuguese, Language::Vietnamese,
    Language::Chinese,
};

// The two-letter code of an accepted language; absent for every other one.
std::optional<std::string_view> cohere_language_code(Language language);

// The model's vocabulary: token text by id (ids the file does not name hold the empty text)
// and id by token text.
struct CohereVocabulary {
    std::vector<std::string> id_to_token;
    std::unordered_map<std::string, std::uint64_t> token_to_id;

    // Lines "<token> <id>", split at the last space; a line without a space, without an id or
    // whose id is not a decimal unsigned 64-bit number (one leading "+" allowed) is skipped.
    // A later line replaces an earlier one with the same id or the same token.
    static CohereVocabulary parse(std::string_view text);

    // The id of a token that must exist: "Missing required Cohere token: {}" otherwise.
    Result<std::int64_t> required(std::string_view token,
                                  Location where = std::source_location::current()) const;
    std::optional<std::int64_t> find(std::string_view token) const;

    // The nine-token transcription prompt; no language and Auto prompt with "<|unklang|>", a
    // language the model does not accept with "<|en|>".
    Result<std::vector<std::int64_t>> prompt_ids(
        std::optional<Language> language, Location where = std::source_location::current()) const;
    // The language-detection prompt: three tokens, and "<|predict_lang|>" when the vocabulary
    // has it.
    Result<std::vector<std::int64_t>> detection_prompt_ids(
        Location where = std::source_location::current()) const;
    // The id of "<|code|>": "Missing required Cohere language token: {code}" otherwise.
    Result<std::int64_t> language_id_for(std::string_view code,
                                         Location where = std::source_location::current()) const;
};

}  // namespace razuvod::engine
