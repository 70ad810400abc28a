/*
 * Checks how the logits of a decoded prompt become the next token. get_llama_sampler builds a
 * chain of llama.cpp samplers and, when a grammar is given, a separate grammar sampler;
 * GenerationSampler combines the two and tells both which token was finally taken. The tests read
 * the chain's names, apply it to made-up candidates, or sample from a tiny model. Its prompt is
 * decoded once per suite, and the tests only read the resulting logits.
 */
#include "llm/provider/llama_cpp/sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using log::testing::LogCaptureTest;

// Passes everything to the sampler it wraps and records the tokens it is told about.
struct Tee {
    Sampler inner;
    // Borrowed, not owned: the vector has to outlive the sampler that writes to it.
    std::vector<llama_token>* accepted;
};

// Wraps inner so that a test can see what it was told. The returned pointer has to be handed to an
// owner that frees it; freeing runs the callback below, which deletes the Tee and with it the
// inner sampler.
llama_sampler* tee(Sampler inner, std::vector<llama_token>& accepted) {
    // Static, because the sampler keeps a pointer to this table instead of a copy. Callbacks that
    // are not assigned here stay null.
    static const llama_sampler_i iface = [] {
        llama_sampler_i i{};
        i.name = [](const llama_sampler*) { return "tee"; };
        i.accept = [](llama_sampler* s, llama_token token) {
            auto* t = static_cast<Tee*>(s->ctx);
            t->accepted->push_back(token);
            // The token has to be passed on as well as recorded, or a wrapped grammar would never
            // advance.
            llama_sampler_accept(t->inner.get(), token);
        };
        i.apply = [](llama_sampler* s, llama_token_data_array* cur) {
            llama_sampler_apply(static_cast<Tee*>(s->ctx)->inner.get(), cur);
        };
        i.free = [](llama_sampler* s) { delete static_cast<Tee*>(s->ctx); };
        return i;
    }();
    // llama_sampler_init takes a non-const pointer, hence the cast.
    return llama_sampler_init(const_cast<llama_sampler_i*>(&iface),
                              new Tee{std::move(inner), &accepted});
}

// Lists the samplers in the order in which the chain applies them. The chain keeps ownership of
// each one, so nothing is freed here.
std::vector<std::string> names(llama_sampler* chain) {
    std::vector<std::string> out;
    for (int i = 0; i < llama_sampler_chain_n(chain); ++i) {
        out.emplace_back(llama_sampler_name(llama_sampler_chain_get(chain, i)));
    }
    return out;
}

class SamplerTest : public LogCaptureTest {
  protected:
    static void SetUpTestSuite() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_model_params params = llama_model_default_params();
        // Keeps every layer on the CPU, so the tests need no graphics device.
        params.n_gpu_layers = 0;
        model_.reset(llama_model_load_from_file(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf", params));
        // The early returns leave context_ null, and SetUp turns that into a failure of each test
        // with a readable message.
        if (model_ == nullptr) {
            return;
        }
        llama_context_params cparams = llama_context_default_params();
        cparams.n_ctx = 64;
        cparams.n_batch = 64;
        context_.reset(llama_init_from_model(model_.get(), cparams));
        if (context_ == nullptr) {
            return;
        }
        std::vector<llama_token> prompt(16);
        const std::string text = "The quick brown fox";
        // A negative result means that the 16 places were too few; the check below treats it like
        // any other failure.
        const std::int32_t n =
            llama_tokenize(vocab(), text.data(), static_cast<std::int32_t>(text.size()),
                           prompt.data(), static_cast<std::int32_t>(prompt.size()), true, true);
        // llama_batch_get_one points into the prompt vector without copying it, so the vector has
        // to live through the decode. Logits are produced for the last token only, which is why
        // the tests sample at index -1. A failed decode drops the context to signal the error.
        if (n <= 0 || llama_decode(context_.get(), llama_batch_get_one(prompt.data(), n)) != 0) {
            context_.reset();
        }
    }
    static void TearDownTestSuite() {
        // The context was created from the model and has to go first.
        context_.reset();
        model_.reset();
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        ASSERT_NE(context_, nullptr) << "the tiny test model did not load or decode";
    }

    static const llama_vocab* vocab() { return llama_model_get_vocab(model_.get()); }
    static std::int32_t n_vocab() { return llama_vocab_n_tokens(vocab()); }

    // The distance of the largest logit from the start of the array is the token id. On a tie the
    // lowest id wins.
    static llama_token argmax() {
        const float* logits = llama_get_logits_ith(context_.get(), -1);
        return static_cast<llama_token>(std::max_element(logits, logits + n_vocab()) - logits);
    }

    // The token's text as the sampler's bias scan reads it.
    static std::string piece(llama_token token) {
        std::string text(64, '\0');
        // The result is negative when 64 bytes are too few, and the clamp below then gives an
        // empty string. Special tokens are not rendered.
        const std::int32_t n = llama_token_to_piece(vocab(), token, text.data(), 64, 0, false);
        text.resize(static_cast<std::size_t>(std::max(n, 0)));
        return text;
    }

    // Candidates with equal logits, apart from the given ones.
    static std::vector<llama_token_data> flat(float logit = 0.0F) {
        std::vector<llama_token_data> data;
        for (llama_token id = 0; id < n_vocab(); ++id) {
            data.push_back({id, logit, 0.0F});
        }
        return data;
    }

    // Holds the list of restricted tokens between calls. It belongs to the single test, so each
    // test starts without a list.
    Cp932BiasSlot bias_;
    static inline std::unique_ptr<llama_model, void (*)(llama_model*)> model_{nullptr,
                                                                              llama_model_free};
    static inline std::unique_ptr<llama_context, void (*)(llama_context*)> context_{nullptr,
                                                                                    llama_free};
};

TEST_F(SamplerTest, ChainRunsInItsFixedOrder) {
    LLMParameters parameters;
    EXPECT_EQ(
        names(get_llama_sampler(parameters, model_.get(), bias_)->chain()),
        (std::vector<std::string>{"penalties", "penalties", "top-k", "top-p", "temp", "dist"}));
    // The request's own penalties never replace the fixed second one.
    parameters.penalty_last_n = 8;
    parameters.presence_penalty = 0.0F;
    parameters.repeat_penalty = 1.0F;
    parameters.restrict_han_to_cp932 = true;
    // The bias comes first, so that restricted tokens are out of the running before top-k and
    // top-p choose; later on they could take up the few places left.
    EXPECT_EQ(names(get_llama_sampler(parameters, model_.get(), bias_)->chain()),
              (std::vector<std::string>{"logit-bias", "penalties", "penalties", "top-k", "top-p",
                                        "temp", "dist"}));
}

// Compares the project's own penalty sampler with llama.cpp's on the same input, over enough steps
// for the window of 8 to fill and for old tokens to drop out of it.
TEST_F(SamplerTest, WindowedPenaltiesGiveLlamaCppsLogits) {
    const std::int32_t vocab = 1000;
    Sampler ours = init_windowed_penalties(vocab, 8, 1.3F, 0.3F, 0.1F);
    Sampler theirs(llama_sampler_init_penalties(vocab, 8, 1.3F, 0.3F, 0.1F));
    std::uint32_t state = 12345;
    // A small fixed-seed generator, so each run sees the same numbers. Unsigned overflow wraps by
    // definition, and the shift drops the low bits, which are the least random in such a
    // generator.
    auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    for (int step = 0; step < 60; ++step) {
        std::vector<llama_token_data> a;
        for (llama_token id = 0; id < vocab; ++id) {
            // Gives logits from -10 to 10 in steps of 0.01. Both signs are needed, because the
            // repeat penalty divides positive logits and multiplies negative ones.
            a.push_back({id, static_cast<float>(next() % 2001) / 100.0F - 10.0F, 0.0F});
        }
        std::vector<llama_token_data> b = a;
        // Every fifth step the candidates are out of id order, which takes the whole array.
        if (step % 5 == 4) {
            std::ranges::reverse(a);
            std::ranges::reverse(b);
        }
        llama_token_data_array ours_array{a.data(), a.size(), -1, false};
        llama_token_data_array theirs_array{b.data(), b.size(), -1, false};
        llama_sampler_apply(ours.get(), &ours_array);
        llama_sampler_apply(theirs.get(), &theirs_array);
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].id, b[i].id);
            // Exact equality and no tolerance: even a rounding difference would show that the
            // arithmetic is not the same.
            ASSERT_EQ(a[i].logit, b[i].logit) << "step " << step << " token " << a[i].id;
        }
        // Few distinct tokens, so that counts above one occur.
        const auto token = static_cast<llama_token>(next() % 12);
        llama_sampler_accept(ours.get(), token);
        llama_sampler_accept(theirs.get(), token);
    }
    EXPECT_STREQ(llama_sampler_name(ours.get()), "penalties");
}

TEST_F(SamplerTest, GrammarSamplerOnlyWithAGrammar) {
    LLMParameters parameters;
    // A lazy flag and a trigger pattern alone must not create a grammar sampler; only the grammar
    // text does.
    parameters.grammar_lazy = true;
    parameters.grammar_trigger_patterns = {"<tool_call>"};
    EXPECT_FALSE(get_llama_sampler(parameters, model_.get(), bias_)->has_grammar());
    parameters.grammar_gbnf = R"(root ::= "a")";
    EXPECT_TRUE(get_llama_sampler(parameters, model_.get(), bias_)->has_grammar());
    parameters.grammar_lazy = false;
    EXPECT_TRUE(get_llama_sampler(parameters, model_.get(), bias_)->has_grammar());
    // A grammar that does not parse makes the whole call fail, so that generation does not run
    // unconstrained.
    parameters.grammar_gbnf = "root ::= (";
    EXPECT_FALSE(get_llama_sampler(parameters, model_.get(), bias_).has_value());
}

TEST_F(SamplerTest, TopKOneIsGreedyAndZeroFiltersNothing) {
    LLMParameters parameters;
    // Such a high temperature makes the candidates almost equally likely, so five draws that all
    // hit the largest logit can be put down to top_k = 1.
    parameters.temperature = 100.0F;
    parameters.top_p = 1.0F;
    parameters.top_k = 1;
    for (int draw = 0; draw < 5; ++draw) {
        EXPECT_EQ(get_llama_sampler(parameters, model_.get(), bias_)->sample(context_.get(), -1),
                  argmax());
    }
    // Zero switches the top-k limit off, and a top_p of 1 keeps everything too, so the candidate
    // array has to come out at full size.
    parameters.top_k = 0;
    auto sampler = get_llama_sampler(parameters, model_.get(), bias_).value();
    std::vector<llama_token_data> data = flat();
    llama_token_data_array candidates = {data.data(), data.size(), -1, false};
    llama_sampler_apply(sampler.chain(), &candidates);
    EXPECT_EQ(candidates.size, static_cast<std::size_t>(n_vocab()));
}

TEST_F(SamplerTest, GrammarOverridesTheChainsChoiceAndBothLearnOnlyTheFinalToken) {
    // Precondition: if the model's favourite were already "a", the grammar would have nothing to
    // override.
    ASSERT_NE(piece(argmax()), "a");
    std::vector<llama_token> chain_told;
    std::vector<llama_token> grammar_told;
    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    Sampler grammar(llama_sampler_init_grammar(vocab(), R"(root ::= "a")", "root"));
    GenerationSampler sampler(Sampler(tee(std::move(chain), chain_told)),
                              Sampler(tee(std::move(grammar), grammar_told)));
    const llama_token token = sampler.sample(context_.get(), -1).value();
    EXPECT_EQ(piece(token), "a");
    // Had the chain also been told its refused first choice, its penalties would count a token
    // that was never generated.
    EXPECT_EQ(chain_told, std::vector<llama_token>{token});
    EXPECT_EQ(grammar_told, std::vector<llama_token>{token});

    // A choice the grammar allows is taken as it is.
    std::vector<llama_token> told;
    Sampler greedy(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(greedy.get(), llama_sampler_init_greedy());
    // Allows any character but NUL. The doubled backslash leaves the escape for the grammar parser
    // to read.
    const std::string any = "root ::= [^\\x00]*";
    GenerationSampler free(Sampler(tee(std::move(greedy), told)),
                           Sampler(llama_sampler_init_grammar(vocab(), any.c_str(), "root")));
    EXPECT_EQ(free.sample(context_.get(), -1), argmax());
    // The chain is told just once here too, although its choice did not have to be replaced.
    EXPECT_EQ(told, std::vector<llama_token>{argmax()});
}

TEST_F(SamplerTest, Cp932HanTable) {
    struct Case {
        std::string_view text;
        bool biased;
    };
    // Only complete Han characters that CP932 cannot encode count. One of them is enough, even
    // behind plain ASCII, while three of a character's four bytes are no character yet and give
    // false.
    const Case cases[] = {
        {"かなカナ", false},
        {"ASCII text", false},
        {"漢字", false},
        {"\xE9\xAB\x99", false},     // U+9AD9, CP932 FB FC
        {"\xEF\xA8\x91", false},     // U+FA11, CP932 FA B1
        {"\xF0\xA0\xAE\x9F", true},  // U+20B9F
        {"a\xF0\xA0\xAE\x9F", true},
        {"\xF0\xA0\xAE", false},  // incomplete UTF-8
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_han_outside_cp932(c.text), c.biased) << c.text;
    }
}

TEST_F(SamplerTest, RestrictedTokensAreNeverSampledAndTheListIsBuiltOnce) {
    LLMParameters parameters;
    parameters.restrict_han_to_cp932 = true;
    // Both calls share bias_, so the vocabulary scan and its log message have to happen only on
    // the first one.
    auto first = get_llama_sampler(parameters, model_.get(), bias_).value();
    auto second = get_llama_sampler(parameters, model_.get(), bias_).value();
    const auto built = std::ranges::count_if(events(), [](const auto& event) {
        return event.message == "Built logit_bias for CP932 Han restriction";
    });
    EXPECT_EQ(built, 1);

    // The slot returns the list that the samplers above were built with.
    const std::vector<llama_logit_bias>& list = bias_.get(model_.get());
    ASSERT_FALSE(list.empty()) << "the fixture vocabulary holds simplified Han characters";
    for (const llama_logit_bias& entry : list) {
        EXPECT_TRUE(has_han_outside_cp932(piece(entry.token))) << entry.token;
    }
    // Every other token of the vocabulary stays allowed.
    std::size_t outside = 0;
    for (llama_token id = 0; id < n_vocab(); ++id) {
        outside += has_han_outside_cp932(piece(id)) ? 1 : 0;
    }
    EXPECT_EQ(list.size(), outside);

    // Each biased token leads the candidates and is still never chosen.
    for (const llama_logit_bias& entry : list) {
        std::vector<llama_token_data> data = flat();
        // At 100 against 0 for all the others, this token would practically always be drawn if the
        // bias were not applied.
        data[static_cast<std::size_t>(entry.token)].logit = 100.0F;
        llama_token_data_array candidates = {data.data(), data.size(), -1, false};
        llama_sampler_apply(first.chain(), &candidates);
        // The chain's last stage stores its choice as an index into the array, with -1 meaning
        // none. Earlier stages may have reordered the candidates, so the id has to be read through
        // that index.
        ASSERT_GE(candidates.selected, 0);
        EXPECT_NE(candidates.data[candidates.selected].id, entry.token);
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
