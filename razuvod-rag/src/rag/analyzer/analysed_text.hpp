#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::mecab {
class Analyser;
}

namespace razuvod::rag {

// Where one morpheme's surface stands in the analysed text, in bytes.
struct SurfaceSpan {
    std::size_t begin = 0;
    std::size_t size = 0;

    bool operator==(const SurfaceSpan&) const = default;
};

// What the full-text index takes of one text, from a single parse: its morphemes' surfaces
// (the written-form tokens) and its reading text (reading_text).
struct AnalysedText {
    std::vector<SurfaceSpan> surfaces;
    std::string reading;
};

Result<AnalysedText> analyse_text(const mecab::Analyser& analyser, std::string_view text,
                                  Location where = std::source_location::current());

}  // namespace razuvod::rag
