#pragma once

// The generated punctuation model (tests/fixtures/make_punctuation_model.py) with vocabularies
// built from test sentences as the analyser segments them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mecab/analyser.hpp"
#include "proofreading/bert_inference.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::proofreading::testing {

// The rows of the model's logit table: the word before a "[MASK]" picks the row read there, as
// its vocabulary id. Probabilities of (no mark, comma, full stop) at temperature 0.7.
enum Profile : std::uint64_t {
    NONE = 10,          // (1, 0, 0)
    COMMA = 11,         // (0.3, 0.6, 0.1)
    STOP = 12,          // (0.3, 0.1, 0.6)
    WEAK_COMMA = 13,    // (0.9985, 0.0015, 0): passes 0.001, not 0.002
    TIE = 14,           // (0.5, 0.25, 0.25)
    STRONG_COMMA = 15,  // (0.1, 0.85, 0.05)
    FAINT = 16,         // (0.9995, 0.0004, 0.0001): passes no threshold
};
// Position 0's row (0.05, 0.05, 0.9): a gap scored from it would get a full stop.

inline const std::filesystem::path PUNCTUATION_MODEL =
    std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "punctuation.onnx";
inline const std::filesystem::path PUNCTUATION_BENCH_MODEL =
    std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "punctuation_bench.onnx";

inline std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

inline std::shared_ptr<const mecab::Analyser> analyser() {
    auto opened = mecab::Analyser::unidic();
    if (!opened) {
        throw std::runtime_error(opened.error().to_string());
    }
    return *opened;
}

// The special entries, then "▁" + surface for every morpheme of the sentences, with the profile
// named for that surface (NONE otherwise). Entries in `left_out` are not written.
inline std::string vocabulary_json(const std::vector<std::string>& sentences,
                                   const std::map<std::string, Profile>& profiles = {},
                                   const std::vector<std::string>& left_out = {}) {
    std::map<std::string, std::uint64_t> entries = {
        {"<pad>", 0},  {"<unk>", 1}, {"[CLS]", 2}, {"[SEP]", 3},
        {"[MASK]", 4}, {"▁、", 6},   {"▁。", 8},
    };
    for (const std::string& sentence : sentences) {
        const std::vector<mecab::Morpheme> morphemes = analyser()->segment(sentence).value();
        for (const auto& morpheme : morphemes) {
            const auto profile = profiles.find(morpheme.surface);
            entries.emplace("▁" + morpheme.surface,
                            profile == profiles.end() ? NONE : profile->second);
        }
    }
    std::string json = "{";
    for (const auto& [token, id] : entries) {
        if (std::find(left_out.begin(), left_out.end(), token) != left_out.end()) {
            continue;
        }
        if (json.size() > 1) {
            json += ",";
        }
        json += "\"" + token + "\":" + std::to_string(id);
    }
    return json + "}";
}

inline Result<BertInference> make_model(const std::string& vocabulary,
                                        const std::filesystem::path& model = PUNCTUATION_MODEL) {
    return BertInference::create(std::string(PUNCTUATION_MODEL_NAME), read_bytes(model), vocabulary,
                                 analyser(), default_mask_insertion_rules(),
                                 PUNCTUATION_TEMPERATURE);
}

// The number of morphemes of a text.
inline std::size_t morpheme_count(const std::string& text) {
    return analyser()->segment(text).value().size();
}

}  // namespace razuvod::engine::proofreading::testing
