/*
 * Checks how a chat's history is trimmed, how its characters are counted for that limit, and how
 * the cache keeps one history per chat. Filling and appending both leave a trimmed history behind.
 * The cache is reached through free functions and its entries outlive a single test, so the cache
 * tests use chat ids of their own and remove them at the end.
 */
#include "rag_chat/history_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/tree.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::rag_chat {
namespace {

namespace llm = engine::llm;
using llm::Message;
using test_support::ok;

// Roles alternate, starting with the user, and each text begins with its index modulo 10, so
// neighbouring messages differ and a wrong cut shows up in the comparison. The length must be at
// least 1, because the digit replaces the first character.
std::vector<Message> numbered_messages(std::size_t count, std::size_t length) {
    std::vector<Message> messages;
    for (std::size_t index = 0; index < count; ++index) {
        std::string text(length, 'a');
        text.replace(0, 1, std::to_string(index % 10));
        messages.push_back(index % 2 == 0 ? Message::user(text) : Message::assistant(text));
    }
    return messages;
}

// The count limit applies first, so 11 short messages become 10. The character limit then removes
// whole messages and never shortens one: a single message of 6001 characters leaves nothing, while
// one of exactly 6000 stays.
TEST(HistoryTrimTest, KeepsTheNewestTenThenDropsTheOldestBeyondSixThousandCharacters) {
    const struct {
        std::size_t count;
        std::size_t length;
        std::size_t kept;
    } cases[] = {
        {11, 5, 10},  {10, 700, 8},  // 7000, then 6300, then 5600
        {1, 6001, 0}, {1, 6000, 1}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " x " << c.length);
        const std::vector<Message> all = numbered_messages(c.count, c.length);
        std::vector<Message> trimmed = all;
        trim_chat_history_messages(trimmed);
        EXPECT_EQ(trimmed,
                  std::vector<Message>(all.end() - static_cast<std::ptrdiff_t>(c.kept), all.end()));
    }
}

// Characters are counted, not UTF-8 bytes: "質問" counts 2 although it takes 6 bytes, and "ab" adds
// 2, while the image path adds nothing.
TEST(HistoryTrimTest, CountsCharactersOfEveryTextKindAndNothingForImages) {
    Message user = Message::user("質問");
    std::get<Message::User>(user.value)
        .content.push_back(
            {llm::UserContent::Image{llm::ImageContent{llm::ImageContent::Path{"/x.png"}}}});
    std::get<Message::User>(user.value).content.push_back({llm::UserContent::Text{"ab"}});
    EXPECT_EQ(message_text_char_count(user), 4u);

    Message assistant = Message::assistant("答え");
    std::get<Message::Assistant>(assistant.value)
        .content.push_back({llm::AssistantContent::Reasoning{"考え中"}});
    const llm::ToolCall call = ok(llm::ToolCall::create(ok(llm::ToolCallId::create("c1")),
                                                        ok(llm::ToolName::create("find")),
                                                        llm::JsonValue(json::Tree{{"q", "x"}})));
    std::get<Message::Assistant>(assistant.value)
        .content.push_back({llm::AssistantContent::ToolCall{call}});
    // The answer gives 2, the reasoning 3 and the call's arguments 9 as compact JSON, 14 in all;
    // the call's id and tool name are not counted.
    EXPECT_EQ(message_text_char_count(assistant), 2u + 3u + std::string(R"({"q":"x"})").size());

    const Message tool{Message::ToolResult{
        llm::ToolResult{ok(llm::ToolCallId::create("c1")), ok(llm::ToolName::create("find")),
                        llm::JsonValue(json::string_value("結果")), false}}};
    EXPECT_EQ(message_text_char_count(tool), 4u);  // "結果" with its quotes
}

TEST(HistoryCacheTest, FillsReadsAppendsAndForgetsOneChatsEntry) {
    constexpr std::int64_t chat = 7001;
    constexpr std::int64_t other = 7002;
    // Both entries are cleared first, so the test also holds when it is repeated in the same
    // process.
    invalidate_rag_chat_history(chat);
    invalidate_rag_chat_history(other);
    EXPECT_FALSE(cached_rag_chat_history(chat));

    const llm::ChatHistory filled = cache_rag_chat_history(chat, numbered_messages(11, 5));
    EXPECT_EQ(filled.messages.size(), 10u);
    EXPECT_EQ(cached_rag_chat_history(chat), filled);

    append_completed_rag_chat_history(chat, "Q", "A");
    const llm::ChatHistory appended = cached_rag_chat_history(chat).value();
    // The full history of 10 grows to 12 with the new pair and is trimmed back to 10, which puts
    // the question and the answer in the last two places.
    ASSERT_EQ(appended.messages.size(), 10u);
    EXPECT_EQ(appended.messages[8], Message::user("Q"));
    EXPECT_EQ(appended.messages[9], Message::assistant("A"));
    // Appending continues the same history, so its identifier stays.
    EXPECT_EQ(appended.id, filled.id);

    // Appending to a chat without an entry creates one that holds just this exchange.
    append_completed_rag_chat_history(other, "Q2", "A2");
    EXPECT_EQ(cached_rag_chat_history(other).value().messages,
              (std::vector<Message>{Message::user("Q2"), Message::assistant("A2")}));

    invalidate_rag_chat_history(chat);
    EXPECT_FALSE(cached_rag_chat_history(chat));
    EXPECT_TRUE(cached_rag_chat_history(other));
    invalidate_rag_chat_history(other);
}

// The messages are equal, so only the identifier tells the two fills apart. The second fill
// replaces the first without an invalidation in between, and unlike an append it does not keep the
// old identifier.
TEST(HistoryCacheTest, EachFillGivesAHistoryWithANewIdentifier) {
    constexpr std::int64_t chat = 7003;
    const llm::ChatHistory first = cache_rag_chat_history(chat, numbered_messages(2, 3));
    const llm::ChatHistory second = cache_rag_chat_history(chat, numbered_messages(2, 3));
    EXPECT_EQ(first.messages, second.messages);
    EXPECT_NE(first.id, second.id);
    invalidate_rag_chat_history(chat);
}

}  // namespace
}  // namespace razuvod::app::rag_chat
