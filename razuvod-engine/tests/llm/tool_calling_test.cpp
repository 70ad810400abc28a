/*
 * Checks the value types of tool calling: what their create functions accept, the JSON they are
 * written as and the JSON they are read from. Names and call IDs are built first, since
 * definitions, choices, calls and results are made from them. Reading is held to the same rules as
 * creating, so JSON text cannot bring in a value that create would refuse. Most tests compare the
 * outcome as text, either "ok" or the full error message, which also fixes the wording.
 */
#include "llm/tool_calling.hpp"

#include <gtest/gtest.h>

#include "json/tree.hpp"
#include "llm/tool_calling_error.hpp"
#include "tool_testing.hpp"

namespace razuvod::engine::llm {
namespace {

using testing::name;
using testing::outcome;

// Gives the smallest definition the tests need: a fixed description and a schema whose root type
// is "object". Only the name varies, so that is what decides whether a configuration is valid.
ToolDefinition definition(std::string tool) {
    return {name(std::move(tool)), "Looks things up.",
            JsonValue(json::Tree{{"type", "object"}, {"properties", json::Tree::object()}})};
}

TEST(ToolCallingTest, NamesAreCheckedByLengthAndCharacters) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // 64 characters is the longest name allowed and 65 is refused. The accented letter is refused
    // although it is a letter, because only ASCII ones count.
    const Case cases[] = {
        {std::string(64, 'a'), "ok"},
        {"get_weather-2", "ok"},
        {std::string(65, 'a'),
         "invalid tool name `" + std::string(65, 'a') + "`: name exceeds the maximum length"},
        {"", "invalid tool name ``: name must not be empty"},
        {"get weather",
         "invalid tool name `get weather`: only ASCII letters, digits, `_`, and `-` are allowed"},
        {"caf\xC3\xA9",
         "invalid tool name `caf\xC3\xA9`: only ASCII letters, digits, `_`, and `-` are allowed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(ToolName::create(c.text)), c.outcome) << c.text;
    }
}

TEST(ToolCallingTest, CallIdsRefuseOnlyEmptyOverlongAndControlCharacters) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // IDs are far freer than names: blanks and Japanese pass, up to a length of 256. Control
    // characters are not only those below the blank; 0x7F and U+0085, which takes two bytes in
    // UTF-8, are refused too.
    const Case cases[] = {
        {std::string(256, 'x'), "ok"},
        {"call 1 \xE6\x97\xA5\xE6\x9C\xAC", "ok"},  // blanks and Japanese
        {std::string(257, 'x'), "invalid tool call ID: ID exceeds the maximum length"},
        {"", "invalid tool call ID: ID must not be empty"},
        {"call\t1", "invalid tool call ID: control characters are not allowed"},
        {"call\xC2\x85", "invalid tool call ID: control characters are not allowed"},  // U+0085
        {"call\x7F", "invalid tool call ID: control characters are not allowed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(ToolCallId::create(c.text)), c.outcome) << c.text;
    }
}

TEST(ToolCallingTest, ConfigurationsAreCheckedInOrder) {
    const ToolChoice none{ToolChoice::None{}};
    const ToolChoice automatic{ToolChoice::Auto{}};
    // This choice is valid only together with a definition named "other": it fails beside "a"
    // alone and passes in the last row.
    const ToolChoice unknown{ToolChoice::Specific{name("other")}};
    struct Case {
        std::vector<ToolDefinition> definitions;
        ToolChoice choice;
        std::string outcome;
    };
    const Case cases[] = {
        // Duplicates are found before the unknown specific tool.
        {{definition("a"), definition("a")},
         unknown,
         "invalid tool configuration: tool names must be unique"},
        {{}, none, "ok"},
        {{},
         automatic,
         "invalid tool configuration: at least one tool is required unless choice is `none`"},
        {{definition("a")},
         unknown,
         "invalid tool configuration: the specifically selected tool is not defined"},
        {{definition("a"), definition("other")}, unknown, "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(ToolConfig::create(c.definitions, c.choice)), c.outcome);
    }
}

TEST(ToolCallingTest, CallArgumentsMustBeAnObject) {
    const ToolCallId id = ToolCallId::create("call-1").value();
    // An array, a string and null are all refused; a tool without arguments needs an empty object,
    // as the last check shows.
    for (const json::Tree& arguments :
         {json::Tree::array(), json::Tree("text"), json::Tree(nullptr)}) {
        EXPECT_EQ(outcome(ToolCall::create(id, name("lookup"), JsonValue(arguments))),
                  "arguments for tool `lookup` must be a JSON object");
    }
    EXPECT_TRUE(ToolCall::create(id, name("lookup"), JsonValue(json::Tree::object())));
}

TEST(ToolCallingTest, WritersGiveCompactJsonInMemberOrder) {
    const ToolCall call = ToolCall::create(ToolCallId::create("c1").value(), name("lookup"),
                                           JsonValue(json::Tree{{"q", "x"}, {"n", 1}}))
                              .value();
    // The fixed members keep their own order, while the keys inside a JSON value come out sorted:
    // "q" was given before "n" but is written after it.
    EXPECT_EQ(to_json_text(call), R"({"id":"c1","name":"lookup","arguments":{"n":1,"q":"x"}})");

    const ToolResult result{ToolCallId::create("c1").value(), name("lookup"),
                            JsonValue(json::Tree("found")), false};
    EXPECT_EQ(to_json_text(result),
              R"({"call_id":"c1","name":"lookup","content":"found","is_error":false})");

    const ToolConfig config =
        ToolConfig::create({definition("lookup")}, ToolChoice{ToolChoice::Specific{name("lookup")}})
            .value();
    // The schema shows the same sorting, with "properties" before "type". A choice naming a tool
    // is written as an object with one member; the others, such as "required" below, are a plain
    // string.
    EXPECT_EQ(to_json_text(config),
              R"({"definitions":[{"name":"lookup","description":"Looks things up.",)"
              R"("input_schema":{"properties":{},"type":"object"}}],)"
              R"("choice":{"specific":"lookup"}})");
    EXPECT_EQ(to_json_text(ToolChoice{ToolChoice::Required{}}), R"("required")");
}

TEST(ToolCallingTest, ReadersAcceptEveryFormAndRoundTrip) {
    const auto call = from_json_text<ToolCall>(
        R"( { "arguments" : {"q":"x"}, "name":"lookup", "id":"c1", "extra": 1 } )");
    // Members may come in any order with blanks between them, and the unknown member "extra" is
    // skipped rather than refused.
    ASSERT_TRUE(call) << outcome(call);
    EXPECT_EQ(call->id().str(), "c1");
    EXPECT_EQ(from_json_text<ToolCall>(to_json_text(*call)).value(), *call);

    // An array is read by position, in the order the writer uses: call ID, name, content, error
    // flag. The content may be any JSON value, here an array.
    const auto positional = from_json_text<ToolResult>(R"(["c1","lookup",[1,2],true])");
    ASSERT_TRUE(positional) << outcome(positional);
    EXPECT_TRUE(positional->is_error);

    struct ChoiceCase {
        std::string text;
        ToolChoice expected;
    };
    // A choice without a value can be a plain string or an object whose single member is null.
    const ChoiceCase choices[] = {
        {R"("auto")", ToolChoice{ToolChoice::Auto{}}},
        {R"({"auto":null})", ToolChoice{ToolChoice::Auto{}}},
        {R"({"none":null})", ToolChoice{ToolChoice::None{}}},
        {R"("required")", ToolChoice{ToolChoice::Required{}}},
        {R"({"specific":"lookup"})", ToolChoice{ToolChoice::Specific{name("lookup")}}},
    };
    for (const ChoiceCase& c : choices) {
        EXPECT_EQ(from_json_text<ToolChoice>(c.text).value(), c.expected) << c.text;
    }
}

TEST(ToolCallingTest, ReadersRefuseDuplicatesTrailingTextAndInvalidValues) {
    // Each text has one thing wrong: a repeated member, text after the closing brace, arguments
    // that are an array, a blank in the name, a missing member.
    const std::string refused[] = {
        R"({"id":"c1","id":"c2","name":"lookup","arguments":{}})",
        R"({"id":"c1","name":"lookup","arguments":{}} x)",
        R"({"id":"c1","name":"lookup","arguments":[]})",
        R"({"id":"c1","name":"look up","arguments":{}})",
        R"({"id":"c1","name":"lookup"})",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(from_json_text<ToolCall>(text)) << text;
    }
    // "specific" needs a tool name, "Auto" has the wrong case, 1 is not null, "a b" is not a valid
    // name, and two members leave the choice open.
    for (const std::string text : {R"("specific")", R"("Auto")", R"({"auto":1})",
                                   R"({"specific":"a b"})", R"({"auto":null,"none":null})"}) {
        EXPECT_FALSE(from_json_text<ToolChoice>(text)) << text;
    }
    const auto config = from_json_text<ToolConfig>(R"({"definitions":[],"choice":"auto"})");
    ASSERT_FALSE(config);
    // The message is the one ToolConfig::create gives for the same mistake; it is searched for, as
    // the reader may add text around it.
    EXPECT_NE(config.error().error().to_string().find(
                  "at least one tool is required unless choice is `none`"),
              std::string::npos);
}

std::string definition_outcome(const std::string& description, const std::string& schema) {
    json::Tree tree{{"name", "lookup"}, {"description", description}};
    // The schema is parsed before it is inserted, so it arrives as a JSON value and not as a
    // string holding JSON. The description goes through dump, which escapes its tab.
    tree["input_schema"] = json::Tree::parse(schema);
    const auto read = from_json_text<ToolDefinition>(tree.dump());
    return read ? "ok" : read.error().error().to_string();
}

TEST(ToolCallingTest, DefinitionsAreCheckedWhenRead) {
    const std::string object = R"({"type":"object"})";
    // The run of x alone is 262,144 characters, so the whole schema is longer than that. Apart
    // from its size it is valid, which leaves the length as the only reason to refuse it.
    const std::string big_schema =
        R"({"type":"object","description":")" + std::string(262'144, 'x') + "\"}";
    const std::string prefix = "invalid definition for tool `lookup`: ";
    struct Case {
        std::string description;
        std::string schema;
        std::string outcome;
    };
    // 4096 characters is the longest description allowed. One made only of blanks counts as empty,
    // and the ideographic space U+3000 is such a blank. The root type must be exactly the string
    // "object": other case, a list holding it, or no type at all gives the same error.
    const Case cases[] = {
        {"Finds.", object, "ok"},
        {std::string(4096, 'd'), object, "ok"},
        {" \t\xE3\x80\x80 ", object, prefix + "description must not be empty"},  // U+3000
        {std::string(4097, 'd'), object, prefix + "description exceeds the maximum length"},
        {"Finds.", "[]", prefix + "input_schema must be a JSON object"},
        {"Finds.", R"({"type":"Object"})", prefix + "input_schema root type must be `object`"},
        {"Finds.", R"({"type":["object"]})", prefix + "input_schema root type must be `object`"},
        {"Finds.", R"({"properties":{}})", prefix + "input_schema root type must be `object`"},
        {"Finds.", big_schema, prefix + "input_schema exceeds the maximum length"},
    };
    for (const Case& c : cases) {
        // Only the start of each text is printed on failure, as some rows hold thousands of
        // characters.
        EXPECT_EQ(definition_outcome(c.description, c.schema), c.outcome)
            << c.description.substr(0, 20) << " " << c.schema.substr(0, 40);
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
