// Generation and prompt processing through the provider's run_stream beside llama.cpp's own
// llama-bench on the same model with the same threads, flash attention, cache types and batch
// sizes. The model is a random one of the LLM micro-benchmark's p0 shape (about 0.2B
// parameters), large enough for decoding to dominate what the provider adds: the queue, the
// prompt building and cache, sampling and the event channel.
//
// Each benchmark's time is that of the tokens it names, 128 generated or 512 of a prompt, so
// ours and the reference compare as speeds. Ours are measured by the provider: the decode loop's
// own speed for generation, the prefill's for the prompt (the tokens it fed over the time it took
// to feed them, as llama-bench times only its decode of the prompt), scaled to the tokens named.
// llama-bench runs once per iteration and reports its average speed.
//
// bench/run.sh writes the model and passes RAZUVOD_LLM_BENCH_MODEL and RAZUVOD_LLAMA_BENCH (the
// llama-bench that scripts/setup.sh builds).

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "llm/provider/llama_cpp/inference_thread.hpp"
#include "llm/provider/llama_cpp/llama_impl.hpp"

namespace {

using namespace razuvod::engine::llm;

constexpr int GENERATED_TOKENS = 128;
constexpr int PROMPT_TOKENS = 512;

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// One provider for every benchmark: loading and sizing are not measured.
LlamaCppImpl* provider() {
    static const std::unique_ptr<LlamaCppImpl> impl = []() -> std::unique_ptr<LlamaCppImpl> {
        const char* model = environment("RAZUVOD_LLM_BENCH_MODEL");
        if (model == nullptr) {
            return nullptr;
        }
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        LlamaCppConfig config;
        config.model_path = model;
        config.parameter = LlamaCppParameter::LLMJp3Instruct;
        config.kv_cache_type_k = KvCacheType::F16;
        config.kv_cache_type_v = KvCacheType::F16;
        auto created = LlamaCppImpl::create(std::move(config));
        return created ? std::move(*created) : nullptr;
    }();
    return impl.get();
}

CompletionRequest request(std::string text, std::uint32_t max_new_tokens) {
    CompletionRequest made;
    made.parameter = LLMParameters{};
    made.parameter->max_new_tokens = max_new_tokens;
    made.messages.push_back(
        Message{Message::User{{UserContent{UserContent::Text{std::move(text)}}}}});
    return made;
}

// The first piece of a finished request; none when it failed or ended otherwise.
std::optional<LLMGeneration> serve(LlamaCppImpl& impl, CompletionRequest made) {
    auto stream = impl.run_stream(std::move(made));
    if (!stream) {
        return std::nullopt;
    }
    std::optional<LLMGeneration> first;
    bool finished = false;
    while (std::optional<GenerationItem> item = (*stream)()) {
        if (!*item) {
            return std::nullopt;
        }
        if (auto* piece = std::get_if<LLMGeneration>(&(*item)->value)) {
            first = first ? first : std::optional(std::move(*piece));
        } else {
            finished = true;
        }
    }
    return finished ? first : std::nullopt;
}

// llama-bench's average speed in tokens per second for `-p prompt -n generated`.
std::optional<double> llama_bench_speed(const LlamaCppImpl& impl, int prompt, int generated) {
    const char* binary = environment("RAZUVOD_LLAMA_BENCH");
    if (binary == nullptr) {
        return std::nullopt;
    }
    const llama_context_params params = inference_context_params(impl.optimal_parameters(), false);
    const std::string command = std::string(binary) + " -m '" + impl.config().model_path.string() +
                                "' -p " + std::to_string(prompt) + " -n " +
                                std::to_string(generated) + " -t " +
                                std::to_string(params.n_threads) + " -fa 1 -ctk f16 -ctv f16 -b " +
                                std::to_string(params.n_batch) + " -ub " +
                                std::to_string(params.n_ubatch) + " -r 1 -o json 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        return std::nullopt;
    }
    const nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
    if (!report.is_array() || report.empty() || !report[0].contains("avg_ts")) {
        return std::nullopt;
    }
    return report[0]["avg_ts"].get<double>();
}

bool ready(benchmark::State& state) {
    if (provider() == nullptr) {
        state.SkipWithError("RAZUVOD_LLM_BENCH_MODEL missing or not loadable (use bench/run.sh)");
        return false;
    }
    return true;
}

void BM_RunStreamGenerate128(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    LlamaCppImpl& impl = *provider();
    for (auto _ : state) {
        if (!serve(impl, request("Write a long story about the sea.", GENERATED_TOKENS))) {
            state.SkipWithError("generation failed");
            return;
        }
        state.SetIterationTime(GENERATED_TOKENS / impl.decode_tokens_per_second());
    }
}
BENCHMARK(BM_RunStreamGenerate128)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LlamaBenchGenerate128(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        const std::optional<double> speed = llama_bench_speed(*provider(), 0, GENERATED_TOKENS);
        if (!speed) {
            state.SkipWithError("llama-bench failed (RAZUVOD_LLAMA_BENCH)");
            return;
        }
        state.SetIterationTime(GENERATED_TOKENS / *speed);
    }
}
BENCHMARK(BM_LlamaBenchGenerate128)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RunStreamPrompt512(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    LlamaCppImpl& impl = *provider();
    // Counted across repetitions, which call this function again.
    static int round = 0;
    for (auto _ : state) {
        // A prompt of its own each time, so that the cache holds none of it.
        std::string text = "Round " + std::to_string(++round) + ":";
        // One token a word.
        for (int word = 0; word < PROMPT_TOKENS - 16; ++word) {
            text += " the";
        }
        if (!serve(impl, request(std::move(text), 1))) {
            state.SkipWithError("prompt processing failed");
            return;
        }
        state.SetIterationTime(PROMPT_TOKENS / impl.prompt_tokens_per_second());
    }
}
BENCHMARK(BM_RunStreamPrompt512)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LlamaBenchPrompt512(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        const std::optional<double> speed = llama_bench_speed(*provider(), PROMPT_TOKENS, 0);
        if (!speed) {
            state.SkipWithError("llama-bench failed (RAZUVOD_LLAMA_BENCH)");
            return;
        }
        state.SetIterationTime(PROMPT_TOKENS / *speed);
    }
}
BENCHMARK(BM_LlamaBenchPrompt512)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
