/*
 * Keeps a process-wide map from chat id to recent conversation, so an answer can be built without
 * reading earlier messages from the database again. A loaded history replaces the entry, a
 * completed turn is appended to it, and an invalidated one is erased so that the next lookup
 * misses and the caller loads it anew. Both ways of storing pass through the same trimming, which
 * relies on the per-message character counts. Lookups hand out copies, so callers work on them
 * without the lock.
 */
#include "rag_chat/history_cache.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "llm/tasks/template_prompt.hpp"

namespace razuvod::app::rag_chat {
namespace {

namespace llm = engine::llm;
using llm::tasks::character_count;

struct HistoryCache {
    std::mutex mutex;
    std::map<std::int64_t, llm::ChatHistory> entries;
};

// Never destroyed: a detached answer stream may still record its turn while the process
// exits.
HistoryCache& history_cache() {
    static HistoryCache* const cache = new HistoryCache;
    return *cache;
}

// An image part yields 0, so a message of images alone uses up a place in the message limit but
// none of the characters.
std::size_t content_char_count(const llm::UserContent& part) {
    const auto* text = std::get_if<llm::UserContent::Text>(&part.value);
    return text != nullptr ? character_count(text->text) : 0;
}

std::size_t content_char_count(const llm::AssistantContent& part) {
    if (const auto* text = std::get_if<llm::AssistantContent::Text>(&part.value)) {
        return character_count(text->text);
    }
    if (const auto* reasoning = std::get_if<llm::AssistantContent::Reasoning>(&part.value)) {
        return character_count(reasoning->text);
    }
    // The last alternative is taken without a test: std::get throws if the part holds something
    // else, so a new kind of assistant content needs its own branch above.
    const auto& call = std::get<llm::AssistantContent::ToolCall>(part.value);
    return character_count(call.call.arguments().compact_text());
}

template <class Part>
std::size_t parts_char_count(const std::vector<Part>& parts) {
    std::size_t count = 0;
    for (const Part& part : parts) {
        count += content_char_count(part);
    }
    return count;
}

}  // namespace

std::size_t message_text_char_count(const llm::Message& message) {
    if (const auto* user = std::get_if<llm::Message::User>(&message.value)) {
        return parts_char_count(user->content);
    }
    if (const auto* assistant = std::get_if<llm::Message::Assistant>(&message.value)) {
        return parts_char_count(assistant->content);
    }
    const auto& tool = std::get<llm::Message::ToolResult>(message.value);
    return character_count(tool.result.content.compact_text());
}

// The message limit is applied first, so the character count runs over at most 10 messages. With
// 13 messages the first 3 go. If the remaining ones then count 4000, 1500 and 1000 characters, the
// total of 6500 is over 6000, the oldest is dropped and 2500 remain.
void trim_chat_history_messages(std::vector<llm::Message>& messages) {
    if (messages.size() > HISTORY_MESSAGE_LIMIT) {
        messages.erase(messages.begin(),
                       messages.end() - static_cast<std::ptrdiff_t>(HISTORY_MESSAGE_LIMIT));
    }
    std::size_t total = 0;
    for (const llm::Message& message : messages) {
        total += message_text_char_count(message);
    }
    std::size_t dropped = 0;
    while (total > HISTORY_CHARACTER_LIMIT && dropped < messages.size()) {
        // The subtraction is capped at the total because the count is unsigned and would wrap
        // round below zero.
        total -= std::min(total, message_text_char_count(messages[dropped]));
        ++dropped;
    }
    // The messages are erased in one go after the loop, so the indexes it uses stay valid.
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(dropped));
}

std::optional<llm::ChatHistory> cached_rag_chat_history(std::int64_t chat_id) {
    HistoryCache& cache = history_cache();
    const std::scoped_lock lock(cache.mutex);
    const auto found = cache.entries.find(chat_id);
    if (found == cache.entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

llm::ChatHistory cache_rag_chat_history(std::int64_t chat_id, std::vector<llm::Message> messages) {
    // Trimming and building the history happen before the lock is taken, which keeps the time
    // under the mutex short.
    trim_chat_history_messages(messages);
    llm::ChatHistory history = llm::ChatHistory::from_messages(std::move(messages));
    HistoryCache& cache = history_cache();
    const std::scoped_lock lock(cache.mutex);
    cache.entries.insert_or_assign(chat_id, history);
    return history;
}

void append_completed_rag_chat_history(std::int64_t chat_id, std::string question,
                                       std::string answer) {
    HistoryCache& cache = history_cache();
    const std::scoped_lock lock(cache.mutex);
    // The subscript creates an empty history when the chat has no entry, for example after an
    // invalidation.
    llm::ChatHistory& entry = cache.entries[chat_id];
    entry.add_message(llm::Message::user(std::move(question)));
    entry.add_message(llm::Message::assistant(std::move(answer)));
    trim_chat_history_messages(entry.messages);
}

void invalidate_rag_chat_history(std::int64_t chat_id) {
    HistoryCache& cache = history_cache();
    const std::scoped_lock lock(cache.mutex);
    cache.entries.erase(chat_id);
}

}  // namespace razuvod::app::rag_chat
