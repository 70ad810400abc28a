#pragma once

// How transcript pieces become running text. Languages written without spaces between words
// are concatenated as they are; in the others a single space is added at a seam only between
// two words or after closing punctuation. Nothing is trimmed and no space collapsed.
// TranscriptDataV1::manuscript_text and TranscriptSummaryV1::get_plain_text are defined here.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "lang/language.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

// Whether a space belongs between a piece ending in `prev` and one starting with `next`, in a
// language written with spaces.
bool needs_boundary_space(char32_t prev, char32_t next);

// The pieces of one recognition joined in order.
std::string join_transcript_text_parts(std::span<const std::string> parts, Language lang);

// The manuscript texts of the selected transcriptions, in selection order, with a space at a
// seam where should_insert_manuscript_boundary_space() asks for one. Transcriptions with no
// text leave no trace. An index outside `transcriptions` is skipped.
std::string join_transcript_manuscripts(std::span<const TranscriptDataV1> transcriptions,
                                        std::span<const std::size_t> selection);

// The seam between two transcriptions: never next to white space; a space between a text in a
// spaced language and one in a no-space language either way round; none between two
// no-space texts; between two spaced texts as needs_boundary_space(). An absent language
// counts as spaced.
bool should_insert_manuscript_boundary_space(char32_t prev, char32_t next,
                                             std::optional<Language> prev_lang,
                                             std::optional<Language> next_lang);

}  // namespace razuvod::engine
