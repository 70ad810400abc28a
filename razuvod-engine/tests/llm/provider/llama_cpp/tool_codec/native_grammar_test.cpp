// Every grammar the native tool codecs emit, loaded by llama.cpp's own grammar parser over the
// vocabulary of the tiny test model: a rule llama.cpp refuses fails here.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llama.h>

#include "codec_testing.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using namespace testing;

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerFree>;

class NativeGrammarTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = 0;
        model_.reset(llama_model_load_from_file(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf", params));
    }
    static void TearDownTestSuite() { model_.reset(); }

    void SetUp() override { ASSERT_NE(model_, nullptr) << "the tiny test model did not load"; }

    // The sampler as the inference thread builds it: lazy ones wait for a trigger pattern.
    static Sampler load(const ToolGrammar& grammar) {
        const llama_vocab* vocab = llama_model_get_vocab(model_.get());
        if (!grammar.lazy) {
            return Sampler(llama_sampler_init_grammar(vocab, grammar.gbnf.c_str(), "root"));
        }
        std::vector<const char*> patterns;
        for (const std::string& pattern : grammar.trigger_patterns) {
            patterns.push_back(pattern.c_str());
        }
        return Sampler(llama_sampler_init_grammar_lazy_patterns(
            vocab, grammar.gbnf.c_str(), "root", patterns.data(), patterns.size(), nullptr, 0));
    }

    static void expect_loads(LlamaCppParameter family, const ToolConfig& config) {
        const auto grammar = native_codec(family).grammar(config);
        ASSERT_EQ(reason(grammar), "ok");
        ASSERT_TRUE(grammar->has_value());
        EXPECT_NE(load(**grammar), nullptr) << (*grammar)->gbnf;
    }

    static inline std::unique_ptr<llama_model, ModelFree> model_;
};

std::vector<ToolDefinition> tools() {
    return {tool("search", "Search",
                 {{"type", "object"},
                  {"properties",
                   {{"query", {{"type", "string"}}},
                    {"limit", {{"type", "integer"}}},
                    {"ratio", {{"type", {"number", "null"}}}},
                    {"strict", {{"type", "boolean"}}},
                    {"filters", {{"type", "object"}}},
                    {"tags", {{"type", "array"}}},
                    {"mode", {{"enum", {"fast", "deep \"quoted\"", 3}}}},
                    {"kind", {{"const", "tab\there"}}},
                    {"anything", json::Tree::object()}}},
                  {"required", {"query", "mode"}}}),
            tool("store", "Stores.", {{"type", "object"}})};
}

TEST_F(NativeGrammarTest, EveryChoiceOfEveryFormatLoads) {
    const std::vector<ToolChoice> choices = {ToolChoice{ToolChoice::Auto{}},
                                             ToolChoice{ToolChoice::Required{}}, specific("search"),
                                             specific("store")};
    for (const LlamaCppParameter family : {LlamaCppParameter::Gemma4_E2B_IT}) {
        for (const ToolChoice& choice : choices) {
            SCOPED_TRACE(native_codec(family).format_name());
            expect_loads(family, config(tools(), choice));
        }
    }
}

TEST_F(NativeGrammarTest, ABrokenRuleIsRefused) {
    // The check above can fail: llama.cpp refuses a grammar with an undefined rule.
    EXPECT_EQ(load(ToolGrammar{"root ::= tool-call", {}, false}), nullptr);
}

}  // namespace
}  // namespace razuvod::engine::llm
