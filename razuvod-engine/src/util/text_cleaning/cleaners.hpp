#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razuvod::engine {

// The composed cleaners that recognition and proofreading apply to recognised text. All are
// pure; lengths count characters (Unicode scalar values). Ill-formed UTF-8 in the input comes
// out as U+FFFD.

// The Whisper prompt from earlier text: white space normalised, punctuation runs and repeated
// phrases collapsed, repeated sentences reduced to their first occurrence, trimmed; nothing
// when that leaves no text, else its last 320 characters.
std::optional<std::string> clean_for_whisper(std::string_view text);

// A recognised text as shown: white space normalised, punctuation runs and repeated phrases
// collapsed, music symbols removed, trimmed.
std::string clean_transcript_output_light(std::string_view text);

// The key under which segments that repeat earlier ones are recognised (compared with
// dice_bigram_similarity).
std::string make_repeat_suppression_key(std::string_view text);

// The segment handed to the proofreader: white space normalised, punctuation runs collapsed,
// sentences holding a repeated phrase and every occurrence of a repeated sentence left out,
// trimmed.
std::string clean_for_llm_proofread_input(std::string_view text);

// The context before the segment handed to the proofreader: `prev` cleaned as the input is,
// without the sentences at its end that `current` already contains, trimmed; nothing when no
// text is left (or none was given), else its last 360 characters.
std::optional<std::string> clean_for_llm_proofread_prev(std::optional<std::string_view> prev,
                                                        std::string_view current);

}  // namespace razuvod::engine
