#pragma once

// The one user message a chat answer is generated from: the question, the passages chosen for
// the answer numbered with the markers the model repeats, and a note on attached transcripts,
// rendered from the template "rag/chat_answer_user.txt".

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/template_context.hpp"
#include "models/ai_model_type.hpp"
#include "rag/types/hit.hpp"
#include "rag_chat/db/message_records.hpp"

namespace razuvod::app::rag_chat {

// The most passages one prompt numbers; the stored references stop at the same count.
inline constexpr std::size_t MAX_PROMPT_REFERENCES = 12;

// The marker format shown to the model; the n-th passage carries "<<ref:n>>".
inline constexpr std::string_view REF_MARKER_FORMAT = "<<ref:N>>";

inline constexpr std::string_view ANSWER_TEMPLATE_NAME = "rag/chat_answer_user.txt";

// "<<ref:n>> " + text + two line feeds for each of the first 12 hits, the white space at the
// end of the whole removed; empty without hits.
std::string build_reference_blocks(std::span<const razuvod::rag::Hit> hits);

// The header line and one "- title (id)" line per attached transcript history, then an empty
// line; empty without attachments. Only that they are attached: their text stays out.
std::string build_attachment_note(
    std::span<const db::RagTranscriptHistoryAttachment> transcript_histories);

// The template resolved for the model (a runtime file first, then the built-in texts),
// compiled and rendered with the question, the reference blocks, the note, the marker format,
// the application version and one reading of `clock`. A template that cannot be read,
// compiled or rendered fails.
Result<std::string> build_rag_answer_prompt(
    models::AIModelType model, std::string_view question, std::span<const razuvod::rag::Hit> hits,
    std::string_view attachments_note,
    const engine::llm::LocalClock& clock = engine::llm::read_local_clock,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat
