/*
 * Builds the prompt for answering a question from search hits. Hits become numbered reference
 * blocks, which go with the question, the caller's attachment note and the marker format into a
 * template resolved for the model, compiled and rendered on each call. Failures to resolve,
 * compile or render are returned to the caller.
 */
#include "rag_chat/answer_prompt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/tree.hpp"
#include "llm/jinja/template.hpp"
#include "llm/template_resolver.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::rag_chat {

namespace llm = engine::llm;

std::string build_reference_blocks(std::span<const razuvod::rag::Hit> hits) {
    std::string blocks;
    const std::size_t count = std::min(hits.size(), MAX_PROMPT_REFERENCES);
    for (std::size_t index = 0; index < count; ++index) {
        // Numbers start at 1 and follow the order of `hits`, so "<<ref:2>>" stands for hits[1]; an
        // answer's markers can be traced back only while the caller keeps that order.
        fmt::format_to(std::back_inserter(blocks), "<<ref:{}>> {}\n\n", index + 1,
                       hits[index].text);
    }
    // Drops the blank line after the last block, along with any white space ending that hit's
    // text; without hits the result stays empty.
    blocks.resize(utf8::trim_trailing_white_space(blocks).size());
    return blocks;
}

std::string build_attachment_note(
    std::span<const db::RagTranscriptHistoryAttachment> transcript_histories) {
    // Without attachments the heading is left out too, and the template receives an empty note.
    if (transcript_histories.empty()) {
        return {};
    }
    std::string note = "【添付：文字起こし履歴（本文は未取り込み）】\n";
    for (const db::RagTranscriptHistoryAttachment& attachment : transcript_histories) {
        fmt::format_to(std::back_inserter(note), "- {} ({})\n", attachment.title, attachment.id);
    }
    note += '\n';
    return note;
}

Result<std::string> build_rag_answer_prompt(models::AIModelType model, std::string_view question,
                                            std::span<const razuvod::rag::Hit> hits,
                                            std::string_view attachments_note,
                                            const llm::LocalClock& clock, Location where) {
    const std::string references = build_reference_blocks(hits);
    const std::string source = RZ_TRY(llm::resolve_template_or_default(
        models::ai_model_type_name(model), ANSWER_TEMPLATE_NAME,
        llm::built_in_default_template(ANSWER_TEMPLATE_NAME).value_or(""), where));
    const llm::jinja::Template compiled = RZ_TRY(llm::jinja::Template::compile(source, where));
    json::Tree context = llm::build_common_ctx(std::string(question), std::nullopt, clock);
    // These keys are the names a template reads. The texts enter as values, so template syntax
    // inside a question or a hit is not evaluated.
    context["question"] = json::string_value(question);
    context["references"] = json::string_value(references);
    context["attachments_note"] = json::string_value(attachments_note);
    context["ref_marker_format"] = json::string_value(REF_MARKER_FORMAT);
    return compiled.render(context, where);
}

}  // namespace razuvod::app::rag_chat
