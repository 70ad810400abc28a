/*
 * Feeds decoded text to a parser in pieces and checks that it separates plain text from the field
 * markers of a model family. Each piece goes through the same parser object, which remembers both
 * unfinished marker text and whether it is inside thinking. The expected items are therefore
 * listed per push, so a marker that is reported too early or too late shows up.
 */
#include "llm/provider/llama_cpp/field_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using Kind = PromptFieldKind;

ParsedFieldItem text(std::string t, bool thinking) {
    return {ParsedFieldItem::Text{std::move(t), thinking}};
}
ParsedFieldItem marker(Kind kind, bool open) {
    return {ParsedFieldItem::Marker{kind, open}};
}

struct Case {
    const char* name;
    LlamaCppParameter family;
    bool thinking;
    std::vector<std::string> pushes;
    // The items of each push.
    std::vector<std::vector<ParsedFieldItem>> items;
    bool thinking_after;
};

TEST(DecodedFieldParserTest, SplitsAtTheFamilysMarkers) {
    // Text that could begin a marker is held until the next push settles it: "a<" yields "a", and
    // the "<" comes back as "<b". The newline after the assistant start belongs to that marker and
    // vanishes, while the one after <think> stays in the text. The same <|end|> closes a different
    // field depending on whether thinking is open.
    const std::vector<Case> cases = {
        {"thinking opens and closes",
         Qwen3_1_7B,
         false,
         {"<think>\nplan", "</think>\n\nanswer"},
         {{marker(Kind::Thinking, true), text("\nplan", true)},
          {marker(Kind::Thinking, false), text("\n\nanswer", false)}},
         false},
        {"a marker split across pushes is held back",
         Qwen3_1_7B,
         true,
         {"why</th", "ink>so"},
         {{text("why", true)}, {marker(Kind::Thinking, false), text("so", false)}},
         false},
        {"a lone '<' waits for the next piece",
         Qwen3_1_7B,
         false,
         {"a<", "b"},
         {{text("a", false)}, {text("<b", false)}},
         false},
        {"the assistant start ends thinking",
         Qwen3_1_7B,
         true,
         {"x<|im_start|>assistant\ny"},
         {{text("x", true), marker(Kind::Assistant, true), text("y", false)}},
         false},
        {"inside thinking <|end|> closes the thinking field",
         GptOss20b,
         true,
         {"hmm<|end|>ok"},
         {{text("hmm", true), marker(Kind::Thinking, false), text("ok", false)}},
         false},
        {"in answer text <|end|> is the system field's end",
         GptOss20b,
         false,
         {"done<|end|>more"},
         {{text("done", false), marker(Kind::System, false), text("more", false)}},
         false},
        {"a family without fields gives only answer text",
         Llama3_2Instruct,
         false,
         {"<think>a<", "/think>"},
         {{text("<think>a<", false)}, {text("/think>", false)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One parser serves all pushes of a case, as held-back text must survive from one to the
        // next.
        DecodedFieldParser parser(get_prompt_fields(c.family), c.thinking);
        for (std::size_t i = 0; i < c.pushes.size(); ++i) {
            EXPECT_EQ(parser.push(c.pushes[i]), c.items[i]) << "push " << i;
        }
        EXPECT_EQ(parser.thinking(), c.thinking_after);
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
