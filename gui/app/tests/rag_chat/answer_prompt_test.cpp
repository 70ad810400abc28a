/*
 * Checks how the prompt for an answer is put together from the question, the passages found and a
 * note on attachments. Hits become numbered reference blocks and attachments become a list, and
 * both are then filled into a template. The template is a file below the runtime root if one
 * exists there, with a model's own file ahead of the shared one, and otherwise the built-in text.
 */
#include "rag_chat/answer_prompt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "llm/template_resolver.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using razuvod::rag::Hit;
using test_support::ok;

constexpr std::string_view OPENING = "あなたは誠実で優秀なアシスタントです。\n\n\n";

// The texts count from 1, like the markers, so passage n is expected behind <<ref:n>>.
std::vector<Hit> hits_with_texts(std::size_t count) {
    std::vector<Hit> hits(count);
    for (std::size_t index = 0; index < count; ++index) {
        hits[index].text = "passage " + std::to_string(index + 1);
    }
    return hits;
}

std::tm fixed_local_time() {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so these values mean 4 March 2026.
    time.tm_year = 2026 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 4;
    time.tm_hour = 23;
    time.tm_min = 59;
    time.tm_sec = 58;
    return time;
}

TEST(ReferenceBlocksTest, NumbersTheFirstTwelveHitsAndDropsTheFinalWhiteSpace) {
    EXPECT_EQ(build_reference_blocks({}), "");

    std::string twelve;
    for (int n = 1; n <= 12; ++n) {
        twelve += "<<ref:" + std::to_string(n) + ">> passage " + std::to_string(n) + "\n\n";
    }
    // Each block ends with two line breaks; cutting the last two gives the form without trailing
    // white space. The 15 hits passed in show that the thirteenth and later ones are dropped.
    twelve.resize(twelve.size() - 2);
    EXPECT_EQ(build_reference_blocks(hits_with_texts(15)), twelve);

    std::vector<Hit> trailing = hits_with_texts(2);
    // U+3000 is the ideographic space, which an ASCII-only trim would leave standing.
    trailing[1].text = "last \n\u3000\n";
    EXPECT_EQ(build_reference_blocks(trailing), "<<ref:1>> passage 1\n\n<<ref:2>> last");
}

// The title comes first and the id follows in brackets, the reverse of the field order: {"s-a",
// "A"} gives "- A (s-a)".
TEST(AttachmentNoteTest, ListsEachTranscriptUnderTheHeaderWithAnEmptyLine) {
    EXPECT_EQ(build_attachment_note({}), "");
    const std::vector<db::RagTranscriptHistoryAttachment> attached = {{"s-a", "A"}, {"s-b", "B"}};
    EXPECT_EQ(build_attachment_note(attached),
              "【添付：文字起こし履歴（本文は未取り込み）】\n- A (s-a)\n- B (s-b)\n\n");
}

class AnswerPromptTest : public ::testing::Test {
  protected:
    // The template root outlives a single test, so TearDown points it at a folder that does not
    // exist; otherwise later tests would keep using this one's directory.
    void SetUp() override { engine::llm::set_runtime_template_root(dir.path()); }
    void TearDown() override { engine::llm::set_runtime_template_root("/nonexistent"); }

    void write_template(const fs::path& relative, std::string_view text) {
        const fs::path path = dir.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    test_support::TempDir dir;
};

// The temporary root is empty here, so the built-in template applies. Without hits, the
// explanation of the markers disappears along with the blocks.
TEST_F(AnswerPromptTest, BuiltInTemplateWithoutHitsIsTheQuestionAloneWithTheNote) {
    EXPECT_EQ(ok(build_rag_answer_prompt(AIModelType::LLMQwen3_4BInstruct2507, "質問文", {}, "")),
              std::string(OPENING) + "質問: 質問文\n回答:");
    EXPECT_EQ(ok(build_rag_answer_prompt(AIModelType::LLMQwen3_4BInstruct2507, "Q", {}, "note\n")),
              std::string(OPENING) + "note\n質問: Q\n回答:");
}

TEST_F(AnswerPromptTest, BuiltInTemplateWithHitsShowsTheMarkerFormatAndTheBlocks) {
    const std::string prompt = ok(
        build_rag_answer_prompt(AIModelType::LLMQwen3_4BInstruct2507, "Q", hits_with_texts(2), ""));
    EXPECT_NE(prompt.find("各参考情報の先頭に付いた `<<ref:N>>` 形式のマーカー"),
              std::string::npos);
    EXPECT_NE(prompt.find("\n\n<<ref:1>> passage 1\n\n<<ref:2>> passage 2\n\n回答では"),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n\n\n質問: Q\n回答:"));
}

TEST_F(AnswerPromptTest, RuntimeTemplateSeesEveryVariableAndOneReadingOfTheClock) {
    write_template("rag/chat_answer_user.txt",
                   "{{ question }}|{{ text }}|{{ references }}|{{ attachments_note }}|"
                   "{{ ref_marker_format }}|{{ app.version }}|{{ now.local_ymd }} "
                   "{{ now.local_hms }}");
    // Date and time must come from the same reading: with two, a prompt built around midnight
    // could pair the old date with the new time.
    int readings = 0;
    const auto clock = [&] {
        ++readings;
        return fixed_local_time();
    };
    EXPECT_EQ(ok(build_rag_answer_prompt(AIModelType::LLMQwen3_4BInstruct2507, "Q",
                                         hits_with_texts(1), "N", clock)),
              "Q|Q|<<ref:1>> passage 1|N|<<ref:N>>|1.4.0|2026-03-04 23:59:58");
    EXPECT_EQ(readings, 1);
}

// A broken model-specific template is an error and does not fall back to the shared one, although
// that exists. The second model has no template of its own and gets "shared".
TEST_F(AnswerPromptTest, ModelSpecificRuntimeTemplateWinsAndABrokenOneFails) {
    write_template("rag/chat_answer_user.txt", "shared");
    write_template("model_specific/LLMQwen3_4BInstruct2507/rag/chat_answer_user.txt",
                   "{% if question %}unclosed");
    EXPECT_FALSE(build_rag_answer_prompt(AIModelType::LLMQwen3_4BInstruct2507, "Q", {}, ""));
    EXPECT_EQ(ok(build_rag_answer_prompt(AIModelType::LLMQwen3_1_7B, "Q", {}, "")), "shared");
}

}  // namespace
}  // namespace razuvod::app::rag_chat
