/*
 * Checks which combinations of grammar settings are accepted before a generation starts. A table
 * fills in the parameters and compares the outcome with the exact refusal text, where an empty
 * text stands for acceptance.
 */
#include "llm/provider/llama_cpp/grammar_parameters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"

namespace razuvod::engine::llm {
namespace {

struct GrammarCase {
    std::string name;
    bool lazy;
    std::optional<std::string> grammar;
    std::vector<std::string> triggers;
    std::optional<std::uint64_t> max_think_tokens;
    // Empty when accepted.
    std::string refusal;
};

TEST(GrammarParametersTest, RefusesLazyGrammarsWithoutTriggersAndGrammarsWithABudget) {
    const std::string lazy =
        "Invalid parameter: grammar_lazy requires grammar_gbnf and at least "
        "one trigger pattern";
    const std::string budget =
        "Invalid parameter: grammar_gbnf and max_think_tokens cannot be used together";
    // A lazy grammar needs both the grammar and a trigger, so leaving out either gives the same
    // refusal. A grammar excludes a thinking budget of 5 but not one of 0, so the check must look
    // at the value and not merely at whether one is set.
    const std::vector<GrammarCase> cases = {
        {"no grammar", false, std::nullopt, {}, 5, ""},
        {"lazy without triggers", true, "root ::= \"a\"", {}, std::nullopt, lazy},
        {"lazy without grammar", true, std::nullopt, {"<tool>"}, std::nullopt, lazy},
        {"lazy with both", true, "root ::= \"a\"", {"<tool>"}, std::nullopt, ""},
        {"grammar with a budget", false, "root ::= \"a\"", {}, 5, budget},
        {"grammar with a zero budget", false, "root ::= \"a\"", {}, 0, ""},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.name);
        LLMParameters parameters;
        parameters.grammar_lazy = c.lazy;
        parameters.grammar_gbnf = c.grammar;
        parameters.grammar_trigger_patterns = c.triggers;
        parameters.max_think_tokens = c.max_think_tokens;
        const Result<void> result = check_grammar_parameters(parameters);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            // The error prints its message followed by a line break, which the table leaves out.
            EXPECT_EQ(result.error().to_string(), c.refusal + "\n");
        }
    }
    // Absent parameters hold nothing that could conflict and are accepted.
    EXPECT_TRUE(check_grammar_parameters(std::nullopt));
}

}  // namespace
}  // namespace razuvod::engine::llm
