/*
 * Checks how chat messages turn into the ordered marker, content and image parts that a model
 * family expects. Most tests flatten the result with describe_prompt and compare the whole
 * sequence, so a missing, extra or misplaced part shows up. build_prompt_from_request joins the
 * system block with the conversation and can leave out history that is already cached; translation
 * requests take the same path and add a bound on the answer. The last tests cover the pieces that
 * images rely on: stable ids and strict Base64 decoding.
 */
#include "llm/provider/llama_cpp/prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "json/tree.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/provider/llama_cpp/answer_budget.hpp"
#include "llm/provider/llama_cpp/base64.hpp"
#include "llm/provider/llama_cpp/image_id.hpp"
#include "testing/temp_dir.hpp"
#include "tool_codec/codec_testing.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using Parts = std::vector<std::string>;

// One line per part: "M:" marker, "C:" content, "I:<id>" image.
Parts describe_prompt(const PromptParts& parts) {
    // An empty marker still yields a line, "M:", so the expected lists below show where a family
    // places markers without text.
    Parts lines;
    for (const LlamaCppInferencePart& part : parts) {
        if (const auto* marker = std::get_if<LlamaCppInferencePart::Marker>(&part.value)) {
            lines.push_back("M:" + marker->text);
        } else if (const auto* content = std::get_if<LlamaCppInferencePart::Content>(&part.value)) {
            lines.push_back("C:" + content->text);
        } else {
            // Whatever is neither marker nor content has to be an image; std::get would throw on
            // anything else.
            lines.push_back("I:" +
                            std::to_string(std::get<LlamaCppInferencePart::Image>(part.value).id));
        }
    }
    return lines;
}

// Gives "ok" on success, so that a call that should have failed shows up as a readable mismatch
// instead of an exception.
template <class T>
std::string error_text(const Result<T>& result) {
    return result ? "ok" : result.error().error().to_string();
}

Message user(std::string text) {
    return {Message::User{{UserContent{UserContent::Text{std::move(text)}}}}};
}
Message user_image(ImageContent image) {
    return {Message::User{{UserContent{UserContent::Image{std::move(image)}}}}};
}
AssistantContent text(std::string value) {
    return {AssistantContent::Text{std::move(value)}};
}
AssistantContent reasoning(std::string value) {
    return {AssistantContent::Reasoning{std::move(value)}};
}
// The call id and the tool name are the same as in result_of, so a result built there belongs to
// this call.
ToolCall lookup_call() {
    return ToolCall::create(ToolCallId::create("call-1").value(),
                            ToolName::create("lookup").value(), JsonValue(json::Tree{{"q", "x"}}))
        .value();
}
AssistantContent call() {
    return {AssistantContent::ToolCall{lookup_call()}};
}
Message assistant(std::vector<AssistantContent> content) {
    return {Message::Assistant{std::move(content)}};
}
ToolResult result_of(std::string content) {
    return {ToolCallId::create("call-1").value(), ToolName::create("lookup").value(),
            JsonValue(json::Tree(std::move(content))), false};
}
Message tool_result(std::string content) {
    return {Message::ToolResult{result_of(std::move(content))}};
}

class PromptTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::native_codec(Qwen3_5_4B); }

    // The expected text comes from render_calls itself. The tests using it therefore check where a
    // call lands in the prompt, not how the codec words it. has_text tells whether text precedes
    // the call in the same turn.
    static std::string calls_text(LlamaCppParameter family, bool has_text) {
        const ToolCall one = lookup_call();
        // The renderer takes pointers, so the call has to stay alive until rendering is done.
        const ToolCall* calls[] = {&one};
        return "C:" + render_calls(family, calls, has_text).value();
    }
    // As with calls, the wording is left to render_result and only the position of the result is
    // tested.
    static std::string result_text(LlamaCppParameter family, std::string content) {
        return "C:" + render_result(family, result_of(std::move(content))).value();
    }
};

TEST_F(PromptTest, SystemBlockByFamilyAndThinking) {
    struct Case {
        LlamaCppParameter family;
        std::string system;
        bool thinking;
        Parts expected;
    };
    // An empty system text normally yields no block at all. Gemma 4 with thinking is the
    // exception, since its thinking marker lives in the block: the block then appears with that
    // marker alone, or with the marker, a line break and the text. TranslateGemma puts the system
    // text into a user turn.
    const Case cases[] = {
        {Qwen3_4BInstruct2507, "", false, {}},
        {Qwen3_1_7B, "", true, {}},
        {Gemma4_E2B_IT, "", false, {}},
        {Gemma4_E2B_IT, "", true, {"M:<|turn>system\n", "C:<|think|>", "M:<turn|>\n"}},
        {Gemma4_12B_IT,
         "Be brief.",
         true,
         {"M:<|turn>system\n", "C:<|think|>\nBe brief.", "M:<turn|>\n"}},
        {TinySwallowInstruct, "Be brief.", true, {"M:[system](", "C:Be brief.", "M:)\n"}},
        {RakutenAI2_0MiniInstruct, "S", false, {"M:SYSTEM: \n", "C:S", "M:\n"}},
        {TranslateGemma4B, "S", false, {"M:<start_of_turn>user\n", "C:S", "M:<end_of_turn>\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_prompt(system_prompt(c.family, c.system, c.thinking)), c.expected)
            << family_name(c.family) << " thinking " << c.thinking;
    }
}

// This family's markers are all empty, but the structure still shows: one leading marker, three
// parts for each of the three turns and one prefix make 11 lines.
TEST_F(PromptTest, ConversationEndsWithTheFamilyPrefix) {
    const std::vector<Message> chat = {user("a"), assistant({text("b")}), user("c")};
    EXPECT_EQ(describe_prompt(prompt(GemmaX2_28, chat, true).value()),
              (Parts{"M:", "M:", "C:a", "M:", "M:", "C:b", "M:", "M:", "C:c", "M:", "M:"}));

    const std::vector<Message> one = {user("a")};
    struct Case {
        LlamaCppParameter family;
        bool thinking;
        std::string prefix;
    };
    // The prefix is where thinking is switched. Qwen3 leaves the think field open when thinking is
    // wanted and closes it at once when it is not, while GPT-OSS picks the analysis or the final
    // channel. Qwen3_5_4B gets a closed field even with thinking on.
    const Case cases[] = {
        {Qwen3_1_7B, true, "<|im_start|>assistant\n<think>"},
        {Qwen3_6_35BA3B, false, "<|im_start|>assistant\n<think></think>"},
        {Qwen3_5_4B, true, "<|im_start|>assistant\n<think>\n\n</think>\n\n"},
        {GptOss20b, true, "<|start|>assistant<|channel|>analysis<|message|>\n"},
        {GptOss20b, false, "<|start|>assistant<|channel|>final<|message|>\n"},
        {Gemma4_26B_A4B_IT, false, "<|turn>model\n<|channel>thought\n<channel|>"},
        {Gemma4_E4B_IT, false, "<|turn>model\n"},
        {LLMJp3Instruct, false, "応答:\n"},
        {User, true, "Assistant:\n"},
    };
    for (const Case& c : cases) {
        const Parts parts = describe_prompt(prompt(c.family, one, c.thinking).value());
        // Only the last part is compared, because the turns before it are covered by the full
        // comparisons around this loop.
        EXPECT_EQ(parts.back(), "M:" + c.prefix) << family_name(c.family);
    }
    EXPECT_EQ(describe_prompt(prompt(TinySwallowInstruct, one, false).value()),
              (Parts{"M:", "M:<|im_start|>user\n", "C:a", "M:<|im_end|>\n",
                     "M:<|im_start|>assistant\n"}));
}

TEST_F(PromptTest, ImagesByKind) {
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    // The id is worked out from the image bytes, so the same picture has to give the same id
    // whether it arrives in memory or from a file.
    const std::uint32_t png_id = get_image_id(png);
    const std::vector<Message> two = {Message{Message::User{{
        UserContent{UserContent::Image{{ImageContent::Bytes{png, "image/png"}}}},
        UserContent{UserContent::Image{{ImageContent::Base64{"AQID"}}}},
    }}}};
    // "AQID" decodes to the bytes 1, 2, 3, so the Base64 image has to get the id of those bytes
    // and not of its text.
    const std::string other_id = std::to_string(get_image_id(std::vector<std::uint8_t>{1, 2, 3}));
    // Both images stay inside one user turn, in the order in which the message lists them.
    EXPECT_EQ(describe_prompt(prompt(Qwen3_5_4B, two, false).value()),
              (Parts{"M:", "M:<|im_start|>user\n", "I:" + std::to_string(png_id), "I:" + other_id,
                     "M:<|im_end|>\n", "M:<|im_start|>assistant\n<think>\n\n</think>\n\n"}));

    test_support::TempDir dir;
    const std::filesystem::path file = dir.path() / "image.png";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the prompt reads it. The length is given explicitly, so exactly the four bytes
    // of png are written.
    std::ofstream(file, std::ios::binary).write("\x89PNG", 4);
    const std::vector<Message> from_file = {user_image({ImageContent::Path{file}})};
    // Index 2 is the image: the leading empty marker and the opening of the user turn come before
    // it.
    EXPECT_EQ(describe_prompt(prompt(Qwen3_5_4B, from_file, false).value())[2],
              "I:" + std::to_string(png_id));

    EXPECT_EQ(
        error_text(prompt(Qwen3_5_4B, std::vector{user_image({ImageContent::Url{"x"}})}, false)),
        "LLM unsupported media type: Image URL");
    // With one padding sign the third character may only use its upper four bits. J is 9, binary
    // 001001, so its two lowest bits are not zero, and the error points at offset 2.
    EXPECT_EQ(error_text(prompt(Qwen3_5_4B, std::vector{user_image({ImageContent::Base64{"AQJ="}})},
                                false)),
              "invalid base64 at offset 2: non-zero trailing bits");
    // A directory exists but cannot be read as an image, so it has to fail just as the missing
    // file below does.
    EXPECT_FALSE(
        prompt(Qwen3_5_4B, std::vector{user_image({ImageContent::Path{dir.path()}})}, false));
    EXPECT_FALSE(prompt(
        Qwen3_5_4B, std::vector{user_image({ImageContent::Path{dir.path() / "missing"}})}, false));
}

TEST_F(PromptTest, AssistantContentOrder) {
    // The order within an assistant message is fixed: once a tool call has come, further text or
    // reasoning is an error and is not moved to another place.
    EXPECT_EQ(error_text(prompt(Qwen3_5_4B, std::vector{assistant({text("a"), call(), text("b")})},
                                false)),
              "invalid tool configuration: Assistant text or reasoning cannot follow a Tool Call");
    // Reasoning, text and call share one assistant turn. The call is rendered with has_text set,
    // because "t" stands before it.
    EXPECT_EQ(
        describe_prompt(
            prompt(Qwen3_5_4B, std::vector{assistant({reasoning("r"), text("t"), call()})}, false)
                .value()),
        (Parts{"M:", "M:<|im_start|>assistant\n", "C:<think>r</think>", "C:t",
               calls_text(Qwen3_5_4B, true), "M:<|im_end|>\n",
               "M:<|im_start|>assistant\n<think>\n\n</think>\n\n"}));
    // Without a thinking field the reasoning is wrapped in a turn of its own.
    EXPECT_EQ(
        describe_prompt(
            prompt(Phi3_5MiniInstruct, std::vector{assistant({reasoning("r")})}, false).value())[2],
        "C:<|assistant|>\n r <|end|>\n");
    // A family without a tool codec reports an error instead of dropping the call from the prompt.
    EXPECT_EQ(error_text(prompt(Phi3_5MiniInstruct, std::vector{assistant({call()})}, false)),
              "tool calling is not supported yet: this llama.cpp model has no ToolCodec");
}

// The two results follow each other directly, so the user turn is opened once, the results are
// separated by a content part holding a line break, and the turn is closed after the last one.
TEST_F(PromptTest, QwenToolResultsShareOneUserTurn) {
    const std::vector<Message> chat = {assistant({call()}), tool_result("1"), tool_result("2")};
    EXPECT_EQ(describe_prompt(prompt(Qwen3_5_4B, chat, false).value()),
              (Parts{"M:", "M:<|im_start|>assistant\n", calls_text(Qwen3_5_4B, false),
                     "M:<|im_end|>\n", "M:<|im_start|>user\n", result_text(Qwen3_5_4B, "1"), "C:\n",
                     result_text(Qwen3_5_4B, "2"), "M:<|im_end|>\n",
                     "M:<|im_start|>assistant\n<think>\n\n</think>\n\n"}));
    // A leading result opens a user turn of its own.
    EXPECT_EQ(describe_prompt(prompt(Qwen3_5_4B, std::vector{tool_result("1")}, false).value())[1],
              "M:<|im_start|>user\n");
}

TEST_F(PromptTest, GemmaToolResultsContinueTheModelTurn) {
    const std::vector<Message> chat = {assistant({call()}), tool_result("1"), tool_result("2")};
    // The results end the conversation: the model continues its open turn, no prefix.
    EXPECT_EQ(describe_prompt(prompt(Gemma4_E2B_IT, chat, false).value()),
              (Parts{"M:", "M:<|turn>model\n", calls_text(Gemma4_E2B_IT, false),
                     result_text(Gemma4_E2B_IT, "1"), result_text(Gemma4_E2B_IT, "2")}));

    // With a user message after the results, the open model turn has to be closed first. The user
    // turn follows, and the usual prefix is back at the end.
    std::vector<Message> continued = chat;
    continued.push_back(user("more"));
    EXPECT_EQ(
        describe_prompt(prompt(Gemma4_E2B_IT, continued, false).value()),
        (Parts{"M:", "M:<|turn>model\n", calls_text(Gemma4_E2B_IT, false),
               result_text(Gemma4_E2B_IT, "1"), result_text(Gemma4_E2B_IT, "2"), "M:<turn|>\n",
               "M:<|turn>user\n", "C:more", "M:<turn|>\n", "M:<|turn>model\n"}));

    // Gemma 4 writes results into the model's own turn, so there has to be a call to continue. A
    // result at the start and a result after plain text are both refused with the same message.
    EXPECT_EQ(error_text(prompt(Gemma4_E2B_IT, std::vector{tool_result("1")}, false)),
              "invalid tool configuration: Gemma4 Tool Result must follow an Assistant Tool Call");
    EXPECT_EQ(
        error_text(prompt(Gemma4_E2B_IT,
                          std::vector{assistant({text("no call")}), tool_result("1")}, false)),
        "invalid tool configuration: Gemma4 Tool Result must follow an Assistant Tool Call");
    EXPECT_EQ(error_text(prompt(Llama3_2Instruct, std::vector{tool_result("1")}, false)),
              "tool calling is not supported yet: this llama.cpp model has no ToolCodec");
}

TEST_F(PromptTest, RequestPromptSkipsTheCachedHistory) {
    CompletionRequest request;
    request.system_prompt = "S";
    request.chat_history = ChatHistory{{user("old")}, ChatId{7}};
    request.messages = {user("new")};
    request.parameter.emplace().think = false;

    // The last argument is the id of the chat the cache already holds. It is 8 while the history
    // has id 7, so the old messages have to be written out.
    const RequestPrompt whole = build_prompt_from_request(Qwen3_1_7B, request, ChatId{8}).value();
    EXPECT_TRUE(whole.has_chat_history);
    EXPECT_EQ(whole.chat_id, ChatId{7});
    EXPECT_EQ(describe_prompt(whole.parts),
              (Parts{"M:<|im_start|>system\n", "C:S", "M:<|im_end|>\n", "M:",
                     "M:<|im_start|>user\n", "C:old", "M:<|im_end|>\n", "M:<|im_start|>user\n",
                     "C:new", "M:<|im_end|>\n", "M:<|im_start|>assistant\n<think></think>"}));

    // Now the ids agree and "old" is left out. The system block and the new message are still
    // there; the caller decides how to place them behind the cache.
    const RequestPrompt skipped = build_prompt_from_request(Qwen3_1_7B, request, ChatId{7}).value();
    EXPECT_EQ(
        describe_prompt(skipped.parts),
        (Parts{"M:<|im_start|>system\n", "C:S", "M:<|im_end|>\n", "M:", "M:<|im_start|>user\n",
               "C:new", "M:<|im_end|>\n", "M:<|im_start|>assistant\n<think></think>"}));

    // No parameters: thinking on.
    request.parameter.reset();
    request.chat_history.reset();
    // With neither history nor parameters, the prompt ends in an open think field.
    const RequestPrompt plain =
        build_prompt_from_request(Qwen3_1_7B, request, std::nullopt).value();
    EXPECT_FALSE(plain.has_chat_history);
    EXPECT_EQ(describe_prompt(plain.parts).back(), "M:<|im_start|>assistant\n<think>");
}

TEST_F(PromptTest, TranslationPrompts) {
    // When the source language is Auto, both the "from" phrase and the label in front of the text
    // disappear, compared with the next case.
    EXPECT_EQ(translate_prompt(LLMJp3Instruct, Language::Auto, Language::English, "こんにちは"),
              "Translate this to English.\nこんにちは\nEnglish:");
    EXPECT_EQ(translate_prompt(LLMJp3Instruct, Language::Japanese, Language::English, "こんにちは"),
              "Translate this from Japanese to English.\nJapanese: こんにちは\nEnglish:");
    // This family gets the whole request as a system block, directly followed by the assistant's
    // turn, with no user turn between them.
    EXPECT_EQ(translate_prompt(TinySwallowInstruct, Language::English, Language::Japanese, "Hi"),
              "[system](Translate this whole sentences from English to Japanese in short:\n"
              "English:\nHi\nJapanese)\n<|im_start|>assistant\n");
    // The blanks and line breaks around "Hi" are trimmed before the text is inserted. An Auto
    // target is spelled out as "source language" wherever the target's name would stand.
    EXPECT_EQ(translate_prompt(TranslateGemma4B, Language::Khmer, Language::Auto, " \n Hi \t"),
              "You are a professional Central Khmer (km) to source language (auto) translator. "
              "Your goal is to accurately convey the meaning and nuances of the original Central "
              "Khmer text while adhering to source language grammar, vocabulary, and cultural "
              "sensitivities.\nProduce only the source language translation, without any "
              "additional explanations or commentary. Please translate the following Central "
              "Khmer text into source language:\n\n\nHi");
}

// A translation needs no reasoning: for each family that can think, its request asks the model
// not to, its prompt closes the thinking field where the family's format can, and its bound
// counts the answer only, whatever thinking the model does unasked.
TEST_F(PromptTest, ATranslationAsksEveryThinkingFamilyNotToThinkAndBoundsItsAnswerOnly) {
    struct Case {
        LlamaCppParameter family;
        // The prompt's last part: the model's turn as it opens.
        std::string turn;
    };
    const std::vector<Case> cases = {
        {Qwen3_1_7B, "M:<|im_start|>assistant\n<think></think>"},
        {Qwen3_5_4B, "M:<|im_start|>assistant\n<think>\n\n</think>\n\n"},
        {Qwen3_6_35BA3B, "M:<|im_start|>assistant\n<think></think>"},
        {GptOss20b, "M:<|start|>assistant<|channel|>final<|message|>\n"},
        {Gemma4_26B_A4B_IT, "M:<|turn>model\n<|channel>thought\n<channel|>"},
        {Gemma4_12B_IT, "M:<|turn>model\n<|channel>thought\n<channel|>"},
        // The format cannot close the field: only the system block's thinking marker is left out.
        {Gemma4_E4B_IT, "M:<|turn>model\n"},
        {Gemma4_E2B_IT, "M:<|turn>model\n"},
    };
    constexpr std::size_t TEXT_TOKENS = 5;
    // The expected bound is computed from the same token count that translation_request receives
    // below, so the test follows rewrite_max_new_tokens if its formula changes.
    const std::uint32_t bound = rewrite_max_new_tokens(TEXT_TOKENS);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(family_name(c.family)));
        // Guards the table: together with the count after the loop it ties the cases to the
        // families that can think.
        ASSERT_NE(thinking(c.family), Thinking::No);
        const CompletionRequest request =
            translation_request(c.family, Language::Japanese, Language::English, "こんにちは",
                                TEXT_TOKENS, std::nullopt);
        ASSERT_TRUE(request.parameter.has_value());
        EXPECT_FALSE(request.parameter->think);
        EXPECT_EQ(request.parameter->max_new_tokens, bound);

        const Parts parts =
            describe_prompt(build_prompt_from_request(c.family, request, std::nullopt)->parts);
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back(), c.turn);
        // Looks through every part, not only the last, because Gemma 4 would carry this marker in
        // its system block.
        for (const std::string& part : parts) {
            EXPECT_EQ(part.find("<|think|>"), std::string::npos) << part;
        }

        // A model that thinks unasked, up to the bound, still has the whole bound for its
        // answer; thinking beyond that counts.
        AnswerBudget budget(bound, request.parameter->think);
        for (std::uint32_t i = 0; i < bound; ++i) {
            budget.count(true);
        }
        // Written as i + 1 < bound and not i < bound - 1, which would wrap around for an unsigned
        // bound of 0.
        for (std::uint32_t i = 0; i + 1 < bound; ++i) {
            budget.count(false);
        }
        EXPECT_FALSE(budget.spent());
        budget.count(true);
        EXPECT_TRUE(budget.spent());
    }
    std::size_t thinking_families = 0;
    // Walks the enum by number, which relies on its values running from 0 up to the count without
    // gaps. A newly added thinking family makes the total differ from the table.
    for (std::size_t i = 0; i < LLAMA_CPP_PARAMETER_COUNT; ++i) {
        thinking_families += thinking(static_cast<LlamaCppParameter>(i)) != Thinking::No ? 1 : 0;
    }
    EXPECT_EQ(thinking_families, cases.size()) << "a thinking family without a case";
    // Thinking that was asked for counts like the answer.
    AnswerBudget asked(2, true);
    asked.count(true);
    asked.count(true);
    EXPECT_TRUE(asked.spent());
}

// With the Qwen markers seen in the other tests, the sum is 17 for the opening of the user turn, 3
// for "abc", 11 for its end and 22 for the assistant prefix, which makes 53. The empty system
// block adds nothing.
TEST_F(PromptTest, CharacterCountIncludesEveryMarker) {
    const PromptParts parts = prompt(Qwen3_4BInstruct2507, std::vector{user("abc")}, false).value();
    EXPECT_EQ(
        count_characters(parts) + count_characters(system_prompt(Qwen3_4BInstruct2507, "", false)),
        53U);
    // The letter takes two bytes in UTF-8 but counts as one, so the result is in characters and
    // not in bytes.
    EXPECT_EQ(count_characters(system_prompt(LLMJp3Instruct, "é", false)), 36U + 1U + 1U);
}

TEST(ImageIdCacheTest, ReusesEvictsAndWraps) {
    ImageIdCache cache;
    const std::vector<std::uint8_t> first = {0};
    EXPECT_EQ(cache.id_of(first), 1U);
    EXPECT_EQ(cache.id_of(first), 1U);
    // Images 1 to 99 get the ids 2 to 100. Together with the first image, that makes 100 entries.
    for (std::uint8_t i = 1; i <= 99; ++i) {
        EXPECT_EQ(cache.id_of(std::vector<std::uint8_t>{i}), i + 1U);
    }
    EXPECT_EQ(cache.id_of(first), 1U);  // 100 entries: still held, and keeps its place
    // The 101st distinct image pushes out the oldest entry. That is the first image, even though
    // it was asked for just before: a hit does not renew an entry's place.
    EXPECT_EQ(cache.id_of(std::vector<std::uint8_t>{100}), 101U);
    EXPECT_EQ(cache.id_of(first), 102U);  // evicted by the 101st new image

    // The constructor argument is the first id to be handed out. After 0xFFFFFFFE the count goes
    // on at 0, so 0xFFFFFFFF is passed over.
    ImageIdCache near_end(0xFFFFFFFEU);
    EXPECT_EQ(near_end.id_of(std::vector<std::uint8_t>{1}), 0xFFFFFFFEU);
    EXPECT_EQ(near_end.id_of(std::vector<std::uint8_t>{2}), 0U);
    EXPECT_EQ(near_end.id_of(std::vector<std::uint8_t>{3}), 1U);
}

// Accepts exactly one spelling for each byte sequence, so two different texts cannot decode to the
// same bytes.
TEST(Base64Test, DecodesOnlyCanonicalStandardText) {
    EXPECT_EQ(base64_decode("").value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(base64_decode("TWFu").value(), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(base64_decode("TWE=").value(), (std::vector<std::uint8_t>{'M', 'a'}));
    EXPECT_EQ(base64_decode("TQ==").value(), (std::vector<std::uint8_t>{'M'}));
    // Covers the two symbols in which the standard alphabet differs from the URL one: the values
    // 62, 63, 62, 63 pack into FB FF BF.
    EXPECT_EQ(base64_decode("+/+/").value(), (std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}));
    // The rejected forms are missing or short padding, leftover bits that are not zero (R in
    // "TR==" is 17, binary 010001, and its last four bits must be 0), the URL alphabet, data after
    // the padding, a space, and padding in the wrong place.
    for (const char* bad :
         {"TQ", "TQ=", "TR==", "TWF=", "T-8_", "TQ==TQ==", "TW u", "====", "T===", "TQ=A"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
