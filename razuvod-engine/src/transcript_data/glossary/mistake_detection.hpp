#pragma once

// Finding and replacing the registered mistakes of glossary terms in recognised text. These
// work on terms already selected; GlossaryDatabase selects them and reads them anew each call.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// One span of a text at which at least one registered mistake matched. Positions count
// characters (Unicode scalar values) from 0, not bytes.
struct GlossaryMatch {
    // The span's characters exactly as they stand in the text (not lower-cased).
    std::string text{};
    // Every term one of whose mistakes matched exactly this span: complete copies, ordered by
    // id, each id once.
    std::vector<GlossaryTerm> terms{};
    std::size_t start = 0;
    // One past the span's last character.
    std::size_t end = 0;

    bool operator==(const GlossaryMatch&) const = default;
};

// Every span of `text` that one of the terms' mistakes matches, ignoring letter case only
// (the mistake lower-cased as a whole, each text character on its own). Overlapping and nested
// spans are all reported. `terms` must be sorted by id with no id twice. The matches come
// ordered by start; spans that share a start come in no defined order.
std::vector<GlossaryMatch> find_glossary_matches(std::string_view text,
                                                 std::span<const GlossaryTerm> terms);

// Replaces every occurrence of each of the term's mistakes, in list order, by its surface.
// Occurrences are exact byte matches found left to right without overlap; an inserted surface
// is not searched again for the same mistake. Empty mistakes are skipped.
std::string replace_by_glossary_term(std::string_view text, const GlossaryTerm& term);

// Applies replace_by_glossary_term for every term whose use_llm is false, in the given order,
// each term seeing the text the terms before it left.
std::string replace_glossary_mistakes(std::string_view text, std::span<const GlossaryTerm> terms);

}  // namespace razuvod::engine
