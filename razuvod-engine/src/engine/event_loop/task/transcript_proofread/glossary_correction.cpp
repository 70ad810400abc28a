/*
 * Repairs glossary terms in one recognised text: the glossary loop reports the matches, the model
 * picks a written form for each, and the pick is spliced in by character position. The text is
 * rebuilt after every replacement and handed to the next choice, so the model sees the spans
 * further on already repaired.
 */
#include "engine/event_loop/task/transcript_proofread/glossary_correction.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/event_loop/task/transcript_proofread/log_target.hpp"
#include "log/log.hpp"
#include "transcript_data/data/characters.hpp"

namespace razuvod::engine {
std::string replace_characters(std::string_view text, std::size_t start, std::size_t end,
                               std::string_view replacement) {
    // Match positions count characters while the string is cut by bytes, so both ends go through
    // the offsets: in "aéb" character 2 starts at byte 3. Both index the table unchecked and must
    // lie within the text.
    const DecodedText decoded = decode_utf8(text);
    const std::size_t begin_byte = decoded.offsets[start];
    const std::size_t end_byte = decoded.offsets[end];
    std::string replaced(text.substr(0, begin_byte));
    replaced += replacement;
    replaced += text.substr(end_byte);
    return replaced;
}

Result<std::string> correct_glossary_terms(const GlossaryDatabaseEventSender& glossary,
                                           const LLMEventSender& llm, std::string text,
                                           const std::vector<std::int64_t>& group_ids,
                                           Location where) {
    std::vector<GlossaryMatch> matches =
        RZ_TRY_AT(where, detect_mistakes_in_text(glossary, text, group_ids, true));
    // With spans [5,9), [6,7) and [1,4), the first is replaced and sets the limit to 5, the second
    // ends at 7 and is skipped, the third is replaced. Among matches with the same end, the stable
    // sort lets the first reported one win.
    std::ranges::stable_sort(
        matches, [](const GlossaryMatch& a, const GlossaryMatch& b) { return a.end > b.end; });
    // The matches already replaced lie at and after this character; text before it is as
    // recognised.
    std::size_t replaced_from = std::numeric_limits<std::size_t>::max();
    for (GlossaryMatch& match : matches) {
        if (match.end > replaced_from) {
            continue;
        }
        if (!match.terms.empty()) {
            RZ_TRACE(TRANSCRIPT_PROOFREAD_LOG_TARGET,
                     "TranscriptProofread: Detected glossary mistake: '{}' -> '{}' (pos {}-{})",
                     match.text, match.terms.front().surface, match.start, match.end);
        }
        // Copied out first, because the match is moved into the request below.
        const std::size_t start = match.start;
        const std::size_t end = match.end;
        const SelectedTerm selected =
            RZ_TRY_AT(where, select_best_match_term(llm, text, std::move(match)));
        RZ_TRACE(TRANSCRIPT_PROOFREAD_LOG_TARGET,
                 "TranscriptProofread: Selected glossary term: '{}' -> '{}'", selected.matched_text,
                 selected.selected_text);
        text = replace_characters(text, start, end, selected.selected_text);
        replaced_from = start;
    }
    return text;
}

}  // namespace razuvod::engine
