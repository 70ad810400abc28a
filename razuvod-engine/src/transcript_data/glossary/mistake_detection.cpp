/*
 * Finds registered mistakes in a text and replaces them, by two separate routes. Finding decodes
 * the text into characters, lower-cases both sides and slides a window over the text for each
 * mistake, gathering the matching terms per span in a sorted map. Replacing works on the raw bytes
 * and respects letter case, so a span that is found is not necessarily one that would be replaced.
 * Only the replacement over several terms looks at use_llm.
 */
#include "transcript_data/glossary/mistake_detection.hpp"

#include <map>
#include <utility>

#include "transcript_data/data/characters.hpp"
#include "transcript_data/glossary/text_forms.hpp"

namespace razuvod::engine {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Whether the text characters from `start`, each lower-cased on its own and joined, spell
// `mistake` with `mistake.size()` characters taken.
bool window_matches(const std::vector<std::u32string>& lowered_chars, std::size_t start,
                    std::u32string_view mistake) {
    std::size_t matched = 0;
    for (std::size_t k = start; k < start + mistake.size(); ++k) {
        const std::u32string& piece = lowered_chars[k];
        // A piece can hold more than one character, so the pieces may fill the mistake before the
        // window ends. With a mistake of two characters, a first piece of two leaves 0 for the
        // next, and any non-empty piece there fails.
        if (piece.size() > mistake.size() - matched ||
            mistake.substr(matched, piece.size()) != piece) {
            return false;
        }
        matched += piece.size();
    }
    // An empty piece adds nothing, so passing every comparison is not enough; the pieces together
    // must also cover the whole mistake.
    return matched == mistake.size();
}

}  // namespace

std::vector<GlossaryMatch> find_glossary_matches(std::string_view text,
                                                 std::span<const GlossaryTerm> terms) {
    const DecodedText decoded = decode_utf8(text);
    const std::size_t n = decoded.chars.size();
    // Each character's lower-case form, computed once instead of once per window.
    std::vector<std::u32string> lowered_chars;
    lowered_chars.reserve(n);
    for (const char32_t c : decoded.chars) {
        lowered_chars.push_back(to_lower_char(c));
    }

    // Per span, the indexes of the matching terms, ascending (terms are visited in order).
    std::map<Span, std::vector<std::size_t>> spans;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        for (const std::string& mistake : terms[t].common_mistakes) {
            // Skipped before any decoding, as an empty mistake has nothing to match.
            if (mistake.empty()) {
                continue;
            }
            const std::vector<char32_t> chars = decode_utf8(mistake).chars;
            const std::u32string lowered = to_lower_text({chars.data(), chars.size()});
            // The length is taken after lower-casing, which can change the number of characters;
            // the window and the reported span both use this length.
            const std::size_t m = lowered.size();
            if (m == 0 || m > n) {
                continue;
            }
            // With 5 characters and a mistake of 3, the starts are 0, 1 and 2. Adding on the left
            // avoids n - m, which would wrap around for unsigned values if m were larger.
            for (std::size_t s = 0; s + m <= n; ++s) {
                if (!window_matches(lowered_chars, s, lowered)) {
                    continue;
                }
                // Indexing creates an empty list at the first match of a span. Looking at the last
                // entry is enough to keep a term from entering twice, because t never goes down
                // while the lists fill.
                std::vector<std::size_t>& matching = spans[Span{s, s + m}];
                // Two mistakes of one term that differ only in case match the same span.
                if (matching.empty() || matching.back() != t) {
                    matching.push_back(t);
                }
            }
        }
    }

    // The map is ordered by start, then end.
    std::vector<GlossaryMatch> matches;
    matches.reserve(spans.size());
    for (const auto& [span, indexes] : spans) {
        GlossaryMatch match;
        // Spans count characters while substr needs bytes. In a text of two kana of 3 bytes each,
        // the span 1 to 2 becomes bytes 3 to 6. A span may end at n, so offsets must have an entry
        // for the end of the text as well.
        const std::size_t begin_byte = decoded.offsets[span.first];
        match.text =
            std::string(text.substr(begin_byte, decoded.offsets[span.second] - begin_byte));
        match.start = span.first;
        match.end = span.second;
        match.terms.reserve(indexes.size());
        for (const std::size_t index : indexes) {
            match.terms.push_back(terms[index]);
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

std::string replace_by_glossary_term(std::string_view text, const GlossaryTerm& term) {
    std::string current(text);
    for (const std::string& mistake : term.common_mistakes) {
        // An empty mistake would be found at the same position again and again, and the loop below
        // would not end.
        if (mistake.empty()) {
            continue;
        }
        std::string replaced;
        replaced.reserve(current.size());
        std::size_t from = 0;
        for (std::size_t found = current.find(mistake); found != std::string::npos;
             found = current.find(mistake, from)) {
            // For "aXbX" with the mistake "X" and the surface "YY", this appends "a" and "YY",
            // goes on from 2, appends "b" and "YY", and leaves an empty tail: "aYYbYY".
            replaced.append(current, from, found - from);
            replaced.append(term.surface);
            from = found + mistake.size();
        }
        replaced.append(current, from, std::string::npos);
        // The next mistake searches this result, so it can also match inside a surface that an
        // earlier mistake put in.
        current = std::move(replaced);
    }
    return current;
}

std::string replace_glossary_mistakes(std::string_view text, std::span<const GlossaryTerm> terms) {
    std::string current(text);
    for (const GlossaryTerm& term : terms) {
        if (!term.use_llm) {
            current = replace_by_glossary_term(current, term);
        }
    }
    return current;
}

}  // namespace razuvod::engine
