/*
 * Pins down the byte form of messages and generation parameters, the errors for bytes that name no
 * known variant, how chat ids are issued without near repeats, and which finish reasons count as a
 * final answer. Encoding turns a Message into its process form and then writes that to a Writer;
 * decoding goes the other way through a Reader. The id tests feed RecentChatIds with scripted
 * draws, so that repeats come exactly where they are wanted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "llm/chat_id.hpp"
#include "llm/completion_error.hpp"
#include "llm/message.hpp"
#include "llm/process/bare.hpp"
#include "llm/process/messages/completion_forms.hpp"

namespace razuvod::engine::llm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using process::bare::DecodeError;
using process::bare::EncodeError;

Result<Bytes> message_bytes(Message message) {
    process::bare::Writer writer;
    // Two steps can fail, the conversion to the process form and the writing; RZ_TRY returns the
    // error of either to the caller.
    RZ_TRY(process::encode(writer, RZ_TRY(process::encode_message(std::move(message)))));
    return std::move(writer).take();
}

Bytes parameter_bytes(const LLMParameters& parameters) {
    process::bare::Writer writer;
    process::encode(writer, parameters);
    return std::move(writer).take();
}

// The decoding error's message, or "(decoded)".
template <class T>
std::string decode_failure(const Bytes& bytes, Result<T> (*decode)(process::bare::Reader&)) {
    process::bare::Reader reader(bytes);
    auto decoded = decode(reader);
    if (decoded) {
        return "(decoded)";
    }
    // An error of another type gives its debug text instead, so a comparison with the expected
    // message fails and shows what came.
    const auto* error = downcast<DecodeError>(decoded.error().error());
    return error != nullptr ? error->message() : decoded.error().debug_string();
}

// Puts n in the first byte and zero in the rest, so ids are equal exactly when their numbers are.
ChatId id_of(std::uint8_t n) {
    ChatId id{};
    id[0] = n;
    return id;
}

TEST(MessageForms, TextMessagesEncodeToTheirReferenceBytes) {
    // Read from the left: 0 for a user message, 1 content item, 0 for text, length 3, then the
    // letters. The assistant message below differs in its first byte, 1.
    EXPECT_EQ(message_bytes(Message::user("abc")),
              (Bytes{0x00, 0x01, 0x00, 0x03, 0x61, 0x62, 0x63}));
    EXPECT_EQ(message_bytes(Message::assistant("ok")), (Bytes{0x01, 0x01, 0x00, 0x02, 'o', 'k'}));

    const Bytes user_abc = {0x00, 0x01, 0x00, 0x03, 0x61, 0x62, 0x63};
    process::bare::Reader reader(user_abc);
    auto decoded = process::decode_process_message(reader);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(process::decode_message(std::move(*decoded)), Message::user("abc"));
}

TEST(MessageForms, AnIndexOutsideAnEnumIsRefusedWithTheExpectedRange) {
    struct Case {
        const char* name;
        Bytes bytes;
        // The decoders return different types; a lambda without captures hides that type, so that
        // one table can hold them.
        std::string (*failure)(const Bytes&);
        std::string message;
    };
    // The two long indexes are varints with seven bits per byte, lowest first. In 80 80 80 80 10
    // only the last byte counts: 16 * 2^28 = 2^32, one too many for 32 bits. FF FF FF FF 0F gives
    // 2^32 - 1, which fits, and is then refused by the range check instead.
    const std::vector<Case> cases = {
        {"Message",
         {0x03},
         [](const Bytes& b) { return decode_failure(b, process::decode_process_message); },
         "invalid value: 3, expected variant index 0 <= i < 3"},
        {"AssistantContent",
         {0x01, 0x01, 0x03, 0x00},
         [](const Bytes& b) { return decode_failure(b, process::decode_process_message); },
         "invalid value: 3, expected variant index 0 <= i < 3"},
        {"UserContent",
         {0x02},
         [](const Bytes& b) { return decode_failure(b, process::decode_user_content); },
         "invalid value: 2, expected variant index 0 <= i < 2"},
        {"ImageContent",
         {0x04},
         [](const Bytes& b) { return decode_failure(b, process::decode_image); },
         "invalid value: 4, expected variant index 0 <= i < 4"},
        {"CompletionFinishReason",
         {0x03},
         [](const Bytes& b) { return decode_failure(b, process::decode_finish_reason); },
         "invalid value: 3, expected variant identifier"},
        {"an index of 2^32",
         {0x80, 0x80, 0x80, 0x80, 0x10},
         [](const Bytes& b) { return decode_failure(b, process::decode_process_message); },
         "Enum identifiers larger than u32 are not supported"},
        {"the largest u32 index",
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
         [](const Bytes& b) { return decode_failure(b, process::decode_process_message); },
         "invalid value: 4294967295, expected variant index 0 <= i < 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure(c.bytes), c.message) << c.name;
    }
}

TEST(MessageForms, MaxNewTokensIsAFlagByteThenFourLittleEndianBytes) {
    const Bytes absent = parameter_bytes(LLMParameters{});
    // back() below is undefined on an empty vector, so this has to stop the test.
    ASSERT_FALSE(absent.empty());
    EXPECT_EQ(absent.back(), 0x00);

    LLMParameters limited;
    limited.max_new_tokens = 0x01020304;
    const Bytes present = parameter_bytes(limited);
    // The flag byte is there in both forms, so a set value adds just its own four bytes.
    ASSERT_EQ(present.size(), absent.size() + 4);
    // The last five bytes are the flag 1 and 0x01020304 with its lowest byte first. The field must
    // stay the last one written for this to hold.
    EXPECT_EQ(Bytes(present.end() - 5, present.end()), (Bytes{0x01, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_TRUE(std::equal(absent.begin(), absent.end() - 1, present.begin()));
}

TEST(MessageForms, AnImagePathThatIsNotUtf8CannotBeEncoded) {
    // The byte FF cannot occur in UTF-8. The escape ends at the dot; a hex digit right after it
    // would be read as part of the escape.
    const Message message{Message::User{
        {UserContent{UserContent::Image{ImageContent{ImageContent::Path{"/tmp/\xFF.png"}}}}}}};
    auto bytes = message_bytes(message);
    ASSERT_FALSE(bytes);
    const auto* error = downcast<EncodeError>(bytes.error().error());
    ASSERT_NE(error, nullptr) << bytes.error();
    EXPECT_EQ(error->message(), "path contains invalid UTF-8 characters");
}

TEST(ChatHistoryOperations, KeepTheirIdAndOrderWhileEveryNewHistoryGetsAFreshId) {
    ChatHistory history;
    // A copy, to compare with after clear(), which must empty the messages and leave the id alone.
    const ChatId id = history.id;
    history.add_message(Message::user("q"));
    history.add_message(Message::assistant("a"));
    EXPECT_EQ(history.messages,
              (std::vector<Message>{Message::user("q"), Message::assistant("a")}));
    history.clear();
    EXPECT_TRUE(history.messages.empty());
    EXPECT_EQ(history.id, id);

    const ChatHistory next;
    EXPECT_NE(next.id, id);
    const ChatHistory taken = ChatHistory::from_messages({Message::user("1"), Message::user("2")});
    EXPECT_EQ(taken.messages, (std::vector<Message>{Message::user("1"), Message::user("2")}));
    EXPECT_NE(taken.id, id);
    EXPECT_NE(taken.id, next.id);
    // A random version-4 UUID in standard byte order.
    EXPECT_EQ(taken.id[6] >> 4, 4);
    // The top two bits of byte 8 are the variant field, binary 10.
    EXPECT_EQ(taken.id[8] >> 6, 2);
}

TEST(ChatIds, OnlyTheLastHundredIssuedAreCheckedForRepeats) {
    RecentChatIds recent;
    for (std::uint8_t n = 0; n < 150; ++n) {
        // The generator gives the same id on each call, so an id wrongly held to be a repeat could
        // not be replaced by another draw.
        EXPECT_EQ(recent.issue([n] { return id_of(n); }), id_of(n));
    }
    // After 0 to 149 the hundred kept ids are 50 to 149.
    EXPECT_FALSE(recent.contains(id_of(49)));
    EXPECT_TRUE(recent.contains(id_of(50)));

    // A repeat of a kept id is drawn again; one forgotten is issued again.
    std::vector<ChatId> draws = {id_of(50), id_of(149), id_of(49)};
    std::size_t drawn = 0;
    // Draws 50 and 149, both still kept, and then 49, which was forgotten and is accepted. A
    // fourth draw would read past the end of draws.
    EXPECT_EQ(recent.issue([&] { return draws[drawn++]; }), id_of(49));
    EXPECT_EQ(drawn, 3U);
    // Issuing 49 again pushed 50 out.
    EXPECT_FALSE(recent.contains(id_of(50)));
    // The kept ids are now 51 to 149 and then 49, a hundred again.
    EXPECT_TRUE(recent.contains(id_of(51)));
}

TEST(ChatIds, TheHundredAndFirstRepeatedDrawIsFatal) {
    RecentChatIds recent;
    // Plants the id that the scripted draws below repeat.
    recent.issue([] { return id_of(7); });
    std::size_t drawn = 0;
    // 100 repeats, then a new id: still issued.
    EXPECT_EQ(recent.issue([&] { return ++drawn <= 100 ? id_of(7) : id_of(8); }), id_of(8));
    EXPECT_EQ(drawn, 101U);

    // In this style the child process runs the test again from its start instead of going on from
    // a fork, so the lines above run there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(recent.issue([] { return id_of(7); }), ::testing::ExitedWithCode(101),
                "Failed to generate unique chat ID");
}

TEST(ChatIds, GeneratedIdsAreDistinctVersionFourUuids) {
    std::set<ChatId> seen;
    for (int i = 0; i < 200; ++i) {
        const ChatId id = generate_chat_id();
        EXPECT_EQ(id[6] >> 4, 4);
        seen.insert(id);
    }
    // The set swallows duplicates, so a smaller size would mean that an id came twice.
    EXPECT_EQ(seen.size(), 200U);
}

TEST(FinishReasonChecks, OnlyAStopIsAFinalAnswer) {
    using Kind = CompletionError::Kind;
    struct Case {
        std::optional<CompletionFinishReason> reason;
        std::optional<Kind> error;
        const char* text;
    };
    const std::vector<Case> cases = {
        {CompletionFinishReason::Stop, std::nullopt, ""},
        {CompletionFinishReason::ToolCall, Kind::ToolCallRequiresLoop,
         "tool call received by an API without a tool loop"},
        {CompletionFinishReason::Length, Kind::LengthLimit,
         "completion stopped because it reached a length limit"},
        {std::nullopt, Kind::MissingFinishReason,
         "completion stream ended without a finish reason"},
    };
    for (const Case& c : cases) {
        const Result<void> stream_end = ensure_final_stream_completion(c.reason);
        std::vector<Result<void>> checks = {stream_end};
        // ensure_final_answer takes a plain reason, so the case without one can go through the
        // stream check alone. With a reason, both checks must agree.
        if (c.reason) {
            checks.push_back(ensure_final_answer(*c.reason));
        }
        for (const Result<void>& checked : checks) {
            // Stops the test on a mismatch, so error() is not asked of a successful result below.
            ASSERT_EQ(checked.has_value(), !c.error) << c.text;
            if (c.error) {
                const auto* error = downcast<CompletionError>(checked.error().error());
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->kind(), *c.error);
                EXPECT_EQ(checked.error().error().to_string(), c.text);
            }
        }
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
