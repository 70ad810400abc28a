/*
 * Picks the kind of text part to collect from each message's variant, joins those parts through
 * one template, and uses an empty result as the single sign that a message gives no turn.
 */
#include "rag_chat/retrieval/history_turns.hpp"

#include <string>
#include <variant>

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace llm = engine::llm;
using razuvod::rag::HistoryRole;

// The flag, not an empty text, decides on the separator, so an empty first part still counts: ""
// and "b" give "\nb".
template <class TextPart, class Part>
std::string joined_text(const std::vector<Part>& parts) {
    std::string text;
    bool first = true;
    for (const Part& part : parts) {
        if (const auto* piece = std::get_if<TextPart>(&part.value)) {
            if (!first) {
                text += '\n';
            }
            text += piece->text;
            first = false;
        }
    }
    return text;
}

}  // namespace

std::vector<razuvod::rag::HistoryTurn> rag_history_turns(std::span<const llm::Message> messages) {
    std::vector<razuvod::rag::HistoryTurn> turns;
    for (const llm::Message& message : messages) {
        razuvod::rag::HistoryTurn turn;
        if (const auto* user = std::get_if<llm::Message::User>(&message.value)) {
            turn = {joined_text<llm::UserContent::Text>(user->content), HistoryRole::User};
        } else if (const auto* assistant = std::get_if<llm::Message::Assistant>(&message.value)) {
            turn = {joined_text<llm::AssistantContent::Text>(assistant->content),
                    HistoryRole::Assistant};
        }
        // A message of another kind leaves this iteration's fresh turn empty, so it is dropped
        // here along with image-only ones.
        if (!turn.text.empty()) {
            turns.push_back(std::move(turn));
        }
    }
    return turns;
}

}  // namespace razuvod::app::rag_chat::retrieval
