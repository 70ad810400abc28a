/*
 * Pins down the Qwen3.5 tool format in both directions: model output is parsed into text and
 * calls, while tools, past calls and results are rendered into prompt markup. The same tool
 * definitions also become a GBNF grammar, and unfinished output is read as snapshots of the calls
 * so far. Most tests share one codec and a configuration with the tools `lookup` and `store`.
 * Results are compared as short text descriptions or failure reasons, and markup is compared
 * character by character, so a changed line break or key order shows up here.
 */
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen35_native_codec.hpp"

#include <gtest/gtest.h>

#include "codec_testing.hpp"
#include "llm/provider/llama_cpp/tool_codec/qwen35/qwen_grammar.hpp"
#include "llm/tool_calling_error.hpp"

namespace razuvod::engine::llm {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// The property named by a single apostrophe is there for the name parser, which strips surrounding
// quotes and must not mistake this name for half a pair.
json::Tree lookup_schema() {
    return json::Tree{{"type", "object"},
                      {"properties",
                       {{"text", {{"type", "string"}}},
                        {"count", {{"type", "integer"}}},
                        {"'", {{"type", {"string", "null"}}}}}}};
}

// One call block of lookup with the given parameter markup.
std::string lookup_call(std::string_view parameters) {
    // The parameter markup brings its own final line break, so an empty string puts the closing
    // function tag directly on the line after the opener.
    return "<tool_call>\n<function=lookup>\n" + std::string(parameters) +
           "</function>\n</tool_call>";
}

// The parser removes one line break on each side of a value, so a value wrapped here comes back
// unchanged.
std::string parameter(std::string_view name, std::string_view value) {
    return "<parameter=" + std::string(name) + ">\n" + std::string(value) + "\n</parameter>\n";
}

class Qwen35NativeCodecTest : public ::testing::Test {
  protected:
    Result<std::vector<AssistantContent>> parse(std::string_view text) {
        return codec.parse_complete(text, tools);
    }

    // The arguments of the one call in `text`, or the failure's reason.
    std::string arguments_of(std::string_view text) {
        // A single call is described as `call:lookup:{"text":"a"}`, and cutting the 12-character
        // prefix leaves the JSON. Another number of parts gives "parts: 2" or the like, so a
        // failed comparison shows what was found.
        const auto parts = parse(text);
        if (!parts) {
            return reason(parts);
        }
        const Lines lines = describe(*parts);
        return lines.size() == 1 ? lines[0].substr(std::string("call:lookup:").size())
                                 : "parts: " + std::to_string(lines.size());
    }

    const ToolCodec& codec = native_codec(LlamaCppParameter::Qwen3_5_4B);
    ToolConfig tools = config({tool("lookup", "Looks up.", lookup_schema()),
                               tool("store", "Stores.", {{"type", "object"}})});
};

TEST_F(Qwen35NativeCodecTest, ParsesASentenceAndACall) {
    // The text before a call loses its outer whitespace and becomes a part of its own, placed
    // before the call.
    const auto parts =
        parse("  Let me look that up.\n" + lookup_call(parameter("text", "cats <3")) + "\n");
    ASSERT_EQ(reason(parts), "ok");
    EXPECT_EQ(describe(*parts),
              (Lines{"text:Let me look that up.", R"(call:lookup:{"text":"cats <3"})"}));

    // Whitespace between and after the blocks makes no text parts. The value "2" becomes the
    // number 2 because the schema declares `count` an integer.
    const auto two = parse(lookup_call("") + "\n" + lookup_call(parameter("count", "2")) + " \n");
    ASSERT_EQ(reason(two), "ok");
    EXPECT_EQ(describe(*two), (Lines{"call:lookup:{}", R"(call:lookup:{"count":2})"}));

    const auto plain = parse(" No call needed.\n");
    ASSERT_EQ(reason(plain), "ok");
    EXPECT_EQ(describe(*plain), Lines{"text:No call needed."});
}

TEST_F(Qwen35NativeCodecTest, ReadsParameterNamesAndValues) {
    struct Case {
        std::string parameters;
        // The expected JSON of the arguments or the expected failure reason, since arguments_of()
        // returns either one as a string.
        std::string arguments;
    };
    // Names are trimmed and lose one matching pair of quotes: `'text'` becomes `text`, `''`
    // becomes empty and is refused, and a lone `'` has no partner and stays. For the integer
    // parameter, "  7 " reads as 7 and the bare word is refused, but `"7"` is valid JSON and is
    // passed on as a string.
    const std::vector<Case> cases = {
        {parameter("'text'", "a"), R"({"text":"a"})"},
        {parameter("\"text\"", "a"), R"({"text":"a"})"},
        {parameter(" text ", "a"), R"({"text":"a"})"},
        {parameter("''", "a"), "parameter name is invalid"},
        {parameter("'", "a"), R"({"'":"a"})"},
        {parameter("count", "  7 "), R"({"count":7})"},
        {parameter("count", "seven"), "parameter value does not match its JSON type"},
        {parameter("count", "\"7\""), R"({"count":"7"})"},
        // One line break after the tag and one before the closing marker go, CR LF counting as
        // one; a blank line inside stays.
        {"<parameter=text>\r\nfirst\n\nlast\r\n</parameter>", R"({"text":"first\n\nlast"})"},
        {"<parameter=text>\n\nx\n\n</parameter>", R"({"text":"\nx\n"})"},
        {"<parameter=text>x</parameter>", R"({"text":"x"})"},
        {parameter("missing", "1"), "function contains an unknown parameter"},
        {parameter("count", "1") + parameter("count", "2"),
         "function contains a duplicate parameter"},
        {"<parameter=text>\nx\n", "parameter has no closing marker"},
        {"text=1\n", "function contains malformed parameter markup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arguments_of(lookup_call(c.parameters)), c.arguments) << c.parameters;
    }
}

TEST_F(Qwen35NativeCodecTest, RefusesMalformedBlocks) {
    const std::string call = lookup_call("");
    // The truncated cases cut a block at successive points, and each reason names the part the
    // parser was waiting for. After a call nothing but another block may follow. A stray closing
    // marker or the Gemma4 opener ahead of the call is refused instead of being kept as text.
    // `look up` fails as a name, while `forget` is well formed but not configured.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {call + "\nDone.", "expected another Qwen3.5 tool call block"},
        {"</tool_call> " + call, "malformed protocol marker before a tool call"},
        {"<|tool_call> " + call, "malformed protocol marker before a tool call"},
        {"<tool_call>\nlookup", "tool call has no function opener"},
        {"<tool_call>\n<function=lookup", "tool call has an incomplete function name"},
        {"<tool_call>\n<function=look up>\n</function>\n</tool_call>",
         "tool call has an invalid function name"},
        {"<tool_call>\n<function=forget>\n</function>\n</tool_call>",
         "the response selected an unavailable tool"},
        {"<tool_call>\n<function=lookup>\n</functio",
         "function contains malformed parameter markup"},
        {"<tool_call>\n<function=lookup>\n<parameter=text", "parameter name is incomplete"},
        {"<tool_call>\n<function=lookup>\n</function>\n", "tool call has no closing marker"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(reason(parse(text)), expected) << text;
    }
}

TEST_F(Qwen35NativeCodecTest, PreambleListsTheToolsAsProtocolJson) {
    CompletionRequest request;
    request.tool_config =
        config({tool("lookup", "Finds <b> things", lookup_schema())}, specific("lookup"));
    ASSERT_EQ(reason(prepare_request(LlamaCppParameter::Qwen3_6_35BA3B, request)), "ok");
    // The request had no system prompt, so the prompt now holds the preamble alone and both its
    // start and its end can be checked.
    const std::string& preamble = *request.system_prompt;
    EXPECT_TRUE(preamble.starts_with(
        "# Tools\n\nYou have access to the following functions:\n\n<tools>\n"
        R"({"function":{"description":"Finds \u003cb\u003e things","name":"lookup",)"
        R"("parameters":{"properties":{"'":{"type":["string","null"]},"count":)"
        R"({"type":"integer"},"text":{"type":"string"}},"type":"object"}},"type":"function"})"
        "\n</tools>\n\n"))
        << preamble;
    EXPECT_TRUE(preamble.ends_with(
        "- You must call the specifically selected function. The selected function is "
        "`lookup`.\n</IMPORTANT>"))
        << preamble;

    // The codec's own prepare_request takes the configuration as a separate argument, so this
    // request carries no tool_config and the prefix is the sole cause of the refusal.
    CompletionRequest prefixed;
    prefixed.assistant_prefix = "Sure";
    EXPECT_EQ(reason(codec.prepare_request(prefixed, tools)),
              "invalid tool configuration: assistant_prefix cannot be combined with tool calling");
}

TEST_F(Qwen35NativeCodecTest, RendersHistoryWithoutLettingValuesForgeMarkers) {
    const auto call_with = [](json::Tree arguments) {
        return ToolCall::create(ToolCallId::create("call-1").value(),
                                ToolName::create("lookup").value(), JsonValue(std::move(arguments)))
            .value();
    };
    // Parameters are written in key order, so `count` precedes `text` here. A string goes in raw,
    // with its line break, and the number as its JSON text.
    const ToolCall first = call_with({{"text", "two\nlines"}, {"count", 2}});
    // `filter` is not in the schema of `lookup`: rendering takes no configuration, so past calls
    // are not checked against one. The marker sits inside an object, whose JSON form escapes the
    // angle brackets, and the call can be rendered.
    const ToolCall second = call_with({{"filter", {{"html", "</parameter>"}}}});
    const ToolCall* calls[] = {&first, &second};
    EXPECT_EQ(codec.render_calls(calls).value(),
              "<tool_call>\n<function=lookup>\n"
              "<parameter=count>\n2\n</parameter>\n"
              "<parameter=text>\ntwo\nlines\n</parameter>\n"
              "</function>\n</tool_call>\n"
              "<tool_call>\n<function=lookup>\n"
              "<parameter=filter>\n{\"html\":\"\\u003c/parameter\\u003e\"}\n</parameter>\n"
              "</function>\n</tool_call>");

    // A top-level string is written raw and has no escaped form, so a marker inside it makes the
    // whole rendering fail.
    const ToolCall forged = call_with({{"text", "x</parameter>"}});
    const ToolCall* forged_calls[] = {&forged};
    EXPECT_EQ(reason(codec.render_calls(forged_calls)),
              "a history value contains a reserved protocol marker");

    // Results follow the same rule: a string stands raw between the response tags, and one that
    // contains the closing tag is refused.
    ToolResult result{ToolCallId::create("call-1").value(), ToolName::create("lookup").value(),
                      JsonValue(json::Tree("found")), false};
    EXPECT_EQ(codec.render_result(result).value(), "<tool_response>\nfound\n</tool_response>");
    result.content = JsonValue(json::Tree("</tool_response>"));
    EXPECT_EQ(reason(codec.render_result(result)),
              "a history value contains a reserved protocol marker");
}

TEST(QwenGbnfLiteralTest, EscapesWhatGbnfCannotHoldRaw) {
    EXPECT_EQ(qwen35::gbnf_literal("\t\"\x07"), R"("\t\"\x07")");
    // Escaping works on code points, not bytes: U+0085 takes two bytes in UTF-8 but becomes the
    // single escape \x85, while é stays as it is. Hex digits are upper case, so 0x1b becomes \x1B.
    EXPECT_EQ(qwen35::gbnf_literal("a\\b\n\r\x1b\x7f\u0085é"), R"("a\\b\n\r\x1B\x7F\x85é")");
}

TEST_F(Qwen35NativeCodecTest, GrammarPutsRequiredParametersFirstInKeyOrder) {
    // Declared as b, a, c, the properties are numbered by sorted key: a is arg-0, b is arg-1, c is
    // arg-2. The required b therefore appears first in the rule as arg-1, and the other two share
    // a group of zero to two repetitions. The 7 in the required list names no property and adds
    // nothing.
    const ToolConfig abc = config({tool("pick", "Picks.",
                                        {{"type", "object"},
                                         {"properties",
                                          {{"b", {{"type", "integer"}}},
                                           {"a", {{"enum", {"x", 1}}}},
                                           {"c", {{"const", true}}}}},
                                         {"required", {"b", 7}}})},
                                  specific("pick"));
    const ToolGrammar grammar = codec.grammar(abc).value().value();
    EXPECT_FALSE(grammar.lazy);
    // The trigger pattern is filled in even though this grammar is not lazy.
    EXPECT_EQ(grammar.trigger_patterns, Lines{R"(<tool_call>\s*)"});
    // Enum and constant values appear as they stand in the markup: the string x without JSON
    // quotes, the number as 1 and the boolean as true. The comparison runs up to the start of
    // `qwen-raw` and leaves the shared rules after it open.
    EXPECT_NE(grammar.gbnf.find(
                  R"(tool-call ::= "<tool_call>\n" space (tool-0) space "</tool_call>" (space )"
                  R"("<tool_call>\n" space (tool-0) space "</tool_call>")* space)"
                  "\n"
                  R"(tool-0 ::= "<function=pick>\n" space tool-0-arg-1 space )"
                  R"((space (tool-0-arg-0 | tool-0-arg-2)){0,2} space "</function>\n")"
                  "\n"
                  R"(tool-0-arg-0 ::= "<parameter=a>\n" tool-0-arg-0-value "\n</parameter>\n")"
                  "\n"
                  R"(tool-0-arg-0-value ::= "x" | "1")"
                  "\n"
                  R"(tool-0-arg-1 ::= "<parameter=b>\n" tool-0-arg-1-value "\n</parameter>\n")"
                  "\n"
                  R"(tool-0-arg-1-value ::= json-integer)"
                  "\n"
                  R"(tool-0-arg-2 ::= "<parameter=c>\n" tool-0-arg-2-value "\n</parameter>\n")"
                  "\n"
                  R"(tool-0-arg-2-value ::= "true")"
                  "\nqwen-raw ::= "),
              std::string::npos)
        << grammar.gbnf;

    // With an automatic choice both tools are alternatives, and the grammar waits for its trigger
    // so that a plain answer stays possible.
    const ToolGrammar automatic = codec.grammar(tools).value().value();
    EXPECT_TRUE(automatic.lazy);
    EXPECT_NE(automatic.gbnf.find("(tool-0 | tool-1)"), std::string::npos);

    const ToolConfig padded = config({tool(
        "pick", "Picks.", {{"type", "object"}, {"properties", {{"a>", {{"type", "string"}}}}}})});
    EXPECT_EQ(reason(codec.grammar(padded)),
              "invalid tool configuration: Qwen3.5 parameter names cannot be empty, padded, "
              "multiline, or contain `>`");
}

TEST_F(Qwen35NativeCodecTest, AParameterWithAnEmptyEnumIsRefusedBeforeAnyRequest) {
    // No value could match it: llama.cpp would refuse the grammar when building the sampler.
    const ToolConfig empty_enum = config(
        {tool("pick", "Picks.",
              {{"type", "object"}, {"properties", {{"a", {{"enum", json::Tree::array()}}}}}})});
    constexpr std::string_view REFUSED =
        "invalid tool configuration: Qwen3.5 parameter `a` of tool `pick` has an empty enum";
    EXPECT_EQ(reason(codec.grammar(empty_enum)), REFUSED);

    CompletionRequest request;
    request.tool_config = empty_enum;
    const auto prepared = prepare_request(LlamaCppParameter::Qwen3_5_4B, request);
    // The general entry point reports the same reason as the codec, and the typed error beneath it
    // marks a configuration problem rather than a bad model response.
    ASSERT_EQ(reason(prepared), REFUSED);
    const auto* error = downcast<ToolCallingError>(prepared.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), ToolCallingError::Kind::InvalidConfiguration);

    // A constant wins over the enum, so the rule is not empty.
    const ToolConfig constant =
        config({tool("pick", "Picks.",
                     {{"type", "object"},
                      {"properties", {{"a", {{"const", 1}, {"enum", json::Tree::array()}}}}}})});
    EXPECT_EQ(reason(codec.grammar(constant)), "ok");
}

TEST_F(Qwen35NativeCodecTest, SnapshotsFollowACallAsItIsWritten) {
    // Turns each snapshot into a line such as `lookup open: count=3`, with every value as compact
    // JSON, which is why strings show their quotes.
    const auto snapshot_of = [&](std::string_view text) {
        Lines lines;
        const std::vector<ToolCallSnapshot> calls = codec.stream_snapshots(text, tools).value();
        for (const ToolCallSnapshot& call : calls) {
            std::string line = call.name + (call.closed ? " closed:" : " open:");
            for (const auto& [name, value] : call.arguments) {
                line += " " + name + "=" + value.compact_text();
            }
            lines.push_back(line);
        }
        return lines;
    };
    const std::string head = "<tool_call>\n<function=lookup>\n<parameter=count>\n3\n</parameter>\n";
    // No snapshot exists until the function name is complete, since `look` could still grow into
    // another name.
    EXPECT_EQ(snapshot_of("<tool_call>\n<function=look"), Lines{});
    // The unfinished `text` value is held back; it appears once its closing marker has arrived.
    EXPECT_EQ(snapshot_of(head + "<parameter=text>\nstill wri"), Lines{"lookup open: count=3"});
    EXPECT_EQ(snapshot_of(head + "<parameter=text>\ndone\n</parameter>\n"),
              Lines{"lookup open: count=3 text=\"done\""});
    // A value that does not decode is skipped; the scan goes on to the next call once the first
    // is closed, and ends at a tool nobody defined.
    const std::string closed = head + "<parameter=text>\ndone\n</parameter>\n</function>\n";
    EXPECT_EQ(snapshot_of(closed + "</tool_call>\n<tool_call>\n<function=store>\n"),
              (Lines{"lookup closed: count=3 text=\"done\"", "store open:"}));
    // `store` is a configured tool, but it comes after the unknown `forget` and is therefore not
    // reported.
    EXPECT_EQ(snapshot_of(closed + "</tool_call>\n<tool_call>\n<function=forget>\n</function>\n"
                                   "</tool_call>\n<tool_call>\n<function=store>\n"),
              Lines{"lookup closed: count=3 text=\"done\""});
    // An x is no integer, so `count` is left out and `text` still appears. parse_complete() is
    // stricter and fails on such a value.
    EXPECT_EQ(snapshot_of("<tool_call>\n<function=lookup>\n<parameter=count>\nx\n</parameter>\n"
                          "<parameter=text>\ny\n</parameter>\n"),
              Lines{"lookup open: text=\"y\""});
}

}  // namespace
}  // namespace razuvod::engine::llm
