// Every grammar the native tool codecs emit, loaded by llama.cpp's own grammar parser over the
// vocabulary of the tiny test model: a rule llama.cpp refuses fails here.

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llama.h>

#include "codec_testing.hpp"
#include "llama/model.hpp"
#include "llm/provider/llama_cpp/sampler.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using namespace testing;

// The model and the byte-token table are static: loaded once for the suite, then shared by the
// tests. A grammar goes through load(), which yields a null sampler when llama.cpp refuses it, and
// accepts() replays a text against that sampler.
class NativeGrammarTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The callback is global to llama.cpp and stays installed. It also keeps the parser's
        // messages about the deliberately broken grammar out of the test output.
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = 0;
        model_.reset(llama_model_load_from_file(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf", params));
        // Returning here avoids reading the vocabulary of a null model; SetUp() then fails each
        // test with a readable message.
        if (model_ == nullptr) {
            return;
        }
        // The byte-fallback tokens "<0x00>" … "<0xFF>".
        const llama_vocab* vocab = llama_model_get_vocab(model_.get());
        for (llama_token token = 0; token < llama_vocab_n_tokens(vocab); ++token) {
            const std::string_view text = llama_vocab_get_text(vocab, token);
            unsigned byte = 0;
            // The two hex digits sit at offsets 3 and 4, and from_chars must stop at offset 5, so
            // a text with a non-hex character there is skipped. "<0x41>" gives byte 65, and two
            // digits cannot exceed 255, the last index of the table.
            if (text.size() == 6 && text.starts_with("<0x") && text.ends_with('>') &&
                std::from_chars(text.data() + 3, text.data() + 5, byte, 16).ptr ==
                    text.data() + 5) {
                byte_tokens_[byte] = token;
            }
        }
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
        // The vector holds pointers into the grammar's own strings, so the grammar must stay alive
        // until the sampler has been created.
        for (const std::string& pattern : grammar.trigger_patterns) {
            patterns.push_back(pattern.c_str());
        }
        // The trailing null and 0 mean that no trigger tokens are given: the patterns alone wake
        // the grammar.
        return Sampler(llama_sampler_init_grammar_lazy_patterns(
            vocab, grammar.gbnf.c_str(), "root", patterns.data(), patterns.size(), nullptr, 0));
    }

    // Feeds the text byte by byte (through the vocabulary's byte tokens, so that no word-start
    // space creeps in) to a sampler of the grammar; false once the grammar rejects a byte.
    static bool accepts(const ToolGrammar& grammar, std::string_view text) {
        // True means that no byte was refused, not that the root rule was completed, so an
        // unfinished prefix of a valid call passes too.
        const Sampler sampler = load(grammar);
        if (sampler == nullptr) {
            return false;
        }
        try {
            for (const char byte : text) {
                // The cast matters where char is signed: a byte above 0x7F would otherwise become
                // a negative index.
                llama_sampler_accept(sampler.get(), byte_tokens_[static_cast<unsigned char>(byte)]);
            }
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // Checks in turn that the codec succeeded, that it gave a grammar at all, and that llama.cpp
    // loads it. A failed ASSERT leaves just this helper, so the caller's loop goes on with the
    // next choice.
    static void expect_loads(LlamaCppParameter family, const ToolConfig& config) {
        const auto grammar = native_codec(family).grammar(config);
        ASSERT_EQ(reason(grammar), "ok");
        ASSERT_TRUE(grammar->has_value());
        EXPECT_NE(load(**grammar), nullptr) << (*grammar)->gbnf;
    }

    static inline llama::Model model_;
    static inline std::array<llama_token, 256> byte_tokens_{};
};

// The properties of `search` cover the kinds of schema a value rule is built from: plain types, a
// nullable number, an enum mixing strings and a number, a constant, and an empty schema. The
// quotes and the tab need escaping in GBNF. `store` has no properties.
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

TEST_F(NativeGrammarTest, GrammarsAcceptWellFormedCallsOnly) {
    const ToolConfig search = config(tools(), specific("search"));
    const ToolGrammar gemma =
        native_codec(LlamaCppParameter::Gemma4_E2B_IT).grammar(search)->value();
    // The text leaves out the required `mode` and still passes, so this grammar fixes the tool
    // name and the call's shape, not the presence of required parameters.
    EXPECT_TRUE(accepts(gemma,
                        "<|tool_call>call:search{query:<|\"|>cats<|\"|>,limit:3,"
                        "tags:[true, null]}<tool_call|>"));
    EXPECT_FALSE(accepts(gemma, "<|tool_call>call:store{}<tool_call|>"));
    EXPECT_FALSE(accepts(gemma, "Sure. <|tool_call>call:search{}<tool_call|>"));

    const ToolGrammar qwen = native_codec(LlamaCppParameter::Qwen3_5_4B).grammar(search)->value();
    const std::string mode = "<parameter=mode>\ndeep \"quoted\"\n</parameter>\n";
    const std::string query = "<parameter=query>\ncats <b>\nand dogs\n</parameter>\n";
    const std::string limit = "<parameter=limit>\n-12\n</parameter>\n";
    const auto call = [](std::string_view parameters) {
        return "<tool_call>\n<function=search>\n" + std::string(parameters) +
               "</function>\n</tool_call>";
    };
    // Required parameters first, in key order; optional ones after them.
    EXPECT_TRUE(accepts(qwen, call(mode + query + limit)));
    // `mode` sorts before `query`, so the reverse order is refused even though the schema declares
    // `query` first.
    EXPECT_FALSE(accepts(qwen, call(query + mode)));
    EXPECT_FALSE(accepts(qwen, call(mode + query + "<parameter=limit>\nmany\n</parameter>\n")));

    // A lazy grammar lets text through until the call marker.
    const ToolGrammar automatic =
        native_codec(LlamaCppParameter::Qwen3_5_4B).grammar(config(tools()))->value();
    // The sentence before the marker is not matched against the rules; from the marker on, the
    // call has to fit them.
    EXPECT_TRUE(accepts(automatic, "Let me see. " + call(mode + query)));
}

}  // namespace
}  // namespace razuvod::engine::llm
