// A 256-token greedy stream through the LLM worker beside llama.cpp's own decode loop in this
// process, on the same model file with the same context parameters and threads.
//
// Ours is the application's path: an LLMClient spawns the worker (this program, whose main
// starts in worker mode when the client asks for it), loads the model there and streams the
// answer back over its socket; the time is that of the whole stream, from the request to its
// finish. The reference is llama_decode over the chat-formatted prompt, then 256 rounds of a
// greedy sampler and llama_decode of the chosen token, on a context made with the parameters
// the worker's provider computes for the model (context length, batches, threads) and a thread
// pool of its own, as the worker has.
//
// A random-weight model may choose an end-of-generation token early. A grammar that never ends
// forbids those tokens on both sides in the same way: the greedy choice is checked alone and
// only a refused one costs a pass over the vocabulary. The worker is told greedy decoding
// through its request (temperature 0, top-k 1, no request penalties); its fixed repetition
// guard stays, which the reference does not have.
//
// The same stream as an LLM loop's StreamPrompt request, through the loop's queue, its facade
// and the forwarding of each item to the requester's channel, beside the client's stream alone:
// what the loop adds to the worker's path. Each side has a worker of its own on the same model.
//
// Beside the streams, one token count of a 200-character text: the facade's token_length
// through the worker (a GPU queue place, a fresh connection, one request and its answer) beside
// llama_tokenize of the same text in this process, on the tiny model.
//
// Two models from the tests' generator, written into the build folder: the tiny one of the
// tests and one of 8 layers of width 512. Each benchmark reports its speed and the threads; the
// program ends with a table of both sides and their ratio per model, and bench/run.sh prints the
// same comparison from the medians of interleaved repetitions.

#include <benchmark/benchmark.h>
#include <ggml-cpu.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/llm/llm_event_loop_state.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "llama/model.hpp"
#include "llm/llm_impl/llm_impl_process.hpp"
#include "llm/process/client/llm_client.hpp"
#include "llm/process/server_process.hpp"
#include "llm/provider/llama_cpp/context_sizing.hpp"
#include "llm/provider/llama_cpp/inference_thread.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace razuvod::engine::llm;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t GENERATED_TOKENS = 256;
constexpr int ITERATIONS = 3;
// ggml's pool threads poll for new work for a while (a fraction of a second) before they sleep;
// each stream waits this long unmeasured, so that the side measured before it has gone quiet.
constexpr std::chrono::milliseconds SETTLE{400};
// Never complete, so an end-of-generation token is never allowed.
constexpr const char* ENDLESS_GRAMMAR = R"(root ::= [^\x00] root)";

LlamaCppConfig model_config(const std::string& model) {
    LlamaCppConfig config;
    config.model_path = std::string(RZ_LLM_WORKER_BENCH_MODELS) + "/llama_" + model + ".gguf";
    config.parameter = LlamaCppParameter::Qwen3_4BInstruct2507;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    return config;
}

// A user text of its own each round, so that the worker's prompt cache keeps no more than the
// chat markers in front of it.
std::string user_text(int round) {
    return "Round " + std::to_string(round) + ": write a long story about the sea.";
}

// The worker's prompt for `user_text`, as its ChatML family lays it out.
std::string chat_prompt(const std::string& text) {
    return "<|im_start|>user\n" + text + "<|im_end|>\n<|im_start|>assistant\n";
}

// Speeds in tokens per second of each side, by model, for the closing table.
struct Speeds {
    std::vector<double> worker;
    std::vector<double> direct;
    std::vector<double> loop;
    int threads = 0;
};
std::map<std::string, Speeds>& speeds() {
    static std::map<std::string, Speeds> all;
    return all;
}

void report(benchmark::State& state, double tokens, double seconds, std::vector<double>& into) {
    state.counters["tokens_per_s"] = tokens / seconds;
    into.push_back(tokens / seconds);
}

// ---- Ours: the worker ------------------------------------------------------------------------

// The worker's sockets and log files, in a private folder removed at the end.
const razuvod::test_support::TempDir& runtime_dir() {
    static const razuvod::test_support::TempDir dir("rz-bench");
    return dir;
}

// One client per model, its worker loaded once; loading is not measured.
process::LLMClient* worker(const std::string& model, std::string& failure) {
    // Made first, so that the folder outlives the clients and their workers.
    const auto& folder = runtime_dir();
    static std::map<std::string, std::unique_ptr<process::LLMClient>> clients;
    if (auto found = clients.find(model); found != clients.end()) {
        return found->second.get();
    }
    ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
    auto client =
        std::make_unique<process::LLMClient>(process::LLMClient::new_with_model_label(model));
    if (auto loaded = client->initialize_llama_cpp(model_config(model), model); !loaded) {
        failure = loaded.error().debug_string();
        return nullptr;
    }
    return clients.emplace(model, std::move(client)).first->second.get();
}

CompletionRequest greedy_request(std::string text) {
    LLMParameters parameters;
    parameters.think = false;
    parameters.max_new_tokens = GENERATED_TOKENS;
    parameters.temperature = 0.0F;
    parameters.top_k = 1;
    parameters.top_p = 1.0F;
    parameters.repeat_penalty = 1.0F;
    parameters.presence_penalty = 0.0F;
    parameters.penalty_last_n = 0;
    parameters.grammar_gbnf = ENDLESS_GRAMMAR;
    CompletionRequest request;
    request.parameter = std::move(parameters);
    request.messages.push_back(
        Message{Message::User{{UserContent{UserContent::Text{std::move(text)}}}}});
    return request;
}

// The stream's finish reason, or the failure as text.
std::expected<CompletionFinishReason, std::string> stream(process::LLMClient& client,
                                                          CompletionRequest request) {
    auto items = client.stream_prompt(std::move(request));
    std::optional<CompletionFinishReason> reason;
    while (auto item = items.next()) {
        if (!*item) {
            return std::unexpected(item->error().debug_string());
        }
        if (const auto* finished = std::get_if<StreamingChoice::Finished>(&(*item)->value)) {
            reason = finished->reason;
        }
    }
    if (!reason) {
        return std::unexpected("the stream ended without a finish");
    }
    return *reason;
}

using StreamOnce = std::function<std::expected<CompletionFinishReason, std::string>(int round)>;

// Times one 256-token stream per iteration, after the settling pause, and records the speed.
void time_streams(benchmark::State& state, const StreamOnce& stream_once,
                  std::vector<double>& into) {
    // Counted across repetitions, models and sides, so that no prompt comes twice.
    static int round = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(SETTLE);
        const auto start = Clock::now();
        const auto finished = stream_once(++round);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (!finished) {
            state.SkipWithError(("the stream failed: " + finished.error()).c_str());
            return;
        }
        // Only the token limit ends an endless grammar: every stream is 256 tokens long.
        if (*finished != CompletionFinishReason::Length) {
            state.SkipWithError("the stream ended before its 256 tokens");
            return;
        }
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
    }
    report(state, static_cast<double>(GENERATED_TOKENS * state.iterations()), seconds, into);
}

void BM_WorkerStream256(benchmark::State& state, const char* model) {
    std::string failure;
    process::LLMClient* client = worker(model, failure);
    if (client == nullptr) {
        state.SkipWithError(("the worker did not load the model: " + failure).c_str());
        return;
    }
    time_streams(
        state, [&](int round) { return stream(*client, greedy_request(user_text(round))); },
        speeds()[model].worker);
}

// ---- Ours: the LLM loop in front of the worker --------------------------------------------------

namespace engine = razuvod::engine;

// One LLM loop per model, its model started once; starting is not measured. The loops and the
// collector live to the end of the program.
const engine::LLMEventSender* llm_loop(const std::string& model, std::string& failure) {
    const auto& folder = runtime_dir();
    static razuvod::rt::Channel<razuvod::ErrorStack> errors(
        engine::RazuvodEngineErrorCollector::CAPACITY);
    static std::map<std::string,
                    engine::SingletonEventLoop::Started<engine::LLMEvent, engine::NoData>>
        loops;
    if (auto found = loops.find(model); found != loops.end()) {
        return &found->second.sender;
    }
    ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
    engine::LLMConfig config;
    config.local().provider_config = model_config(model);
    config.local().template_model_name = model;
    auto started = engine::SingletonEventLoop::create<engine::LLMEvent>(
        "LLM", engine::LLMEventLoopState(std::move(config)),
        engine::RazuvodEngineErrorCollector(errors.sender));
    if (auto loaded = engine::start(started.sender); !loaded) {
        failure = loaded.error().debug_string();
        return nullptr;
    }
    return &loops.emplace(model, std::move(started)).first->second.sender;
}

// The requester's side of a StreamPrompt: the request on a task of its own, the items read
// here as they come; the stream's finish reason, or the failure as text.
std::expected<CompletionFinishReason, std::string> loop_stream(const engine::LLMEventSender& llm,
                                                               CompletionRequest request) {
    auto [choices, items] = razuvod::rt::Channel<razuvod::Result<StreamingChoice>>(16);
    auto requester = razuvod::rt::spawn(
        "requester", [&llm, request = std::move(request), choices = std::move(choices)]() mutable {
            return engine::stream_prompt(llm, std::move(request), std::move(choices));
        });
    std::optional<CompletionFinishReason> reason;
    std::optional<std::string> failure;
    while (auto item = items.recv()) {
        if (!*item) {
            failure = item->error().debug_string();
        } else if (const auto* finished = std::get_if<StreamingChoice::Finished>(&(*item)->value)) {
            reason = finished->reason;
        }
    }
    auto answered = requester.join();
    if (!answered || !*answered) {
        return std::unexpected("the request failed");
    }
    if (failure) {
        return std::unexpected(*failure);
    }
    if (!reason) {
        return std::unexpected("the stream ended without a finish");
    }
    return *reason;
}

void BM_LoopStream256(benchmark::State& state, const char* model) {
    std::string failure;
    const engine::LLMEventSender* llm = llm_loop(model, failure);
    if (llm == nullptr) {
        state.SkipWithError(("the loop did not start the model: " + failure).c_str());
        return;
    }
    time_streams(
        state, [&](int round) { return loop_stream(*llm, greedy_request(user_text(round))); },
        speeds()[model].loop);
}

// ---- The reference: llama.cpp's decode loop ----------------------------------------------------

struct ThreadpoolFree {
    void operator()(ggml_threadpool* pool) const { ggml_threadpool_free(pool); }
};
struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerFree>;

struct Direct {
    razuvod::llama::Model model;
    std::unique_ptr<ggml_threadpool, ThreadpoolFree> pool;
    razuvod::llama::Context context;
    std::vector<llama_token_data> candidates;
};

std::unique_ptr<Direct> load_direct(const std::string& model, std::string& failure) {
    const LlamaCppConfig config = model_config(model);
    const auto [model_params, device] = create_model_params(config);
    auto optimal = determine_optimal_parameters(config, device);
    auto loaded = optimal
                      ? razuvod::llama::load_model(config.model_path, model_params)
                      : razuvod::Result<razuvod::llama::Model>(std::unexpected(optimal.error()));
    if (!loaded) {
        failure = loaded.error().debug_string();
        return nullptr;
    }
    auto direct = std::make_unique<Direct>();
    direct->model = std::move(*loaded);
    const llama_context_params params = inference_context_params(*optimal, device.has_value());
    ggml_threadpool_params pool = ggml_threadpool_params_default(params.n_threads);
    direct->pool.reset(ggml_threadpool_new(&pool));
    auto context = razuvod::llama::new_context(direct->model.get(), params);
    if (!direct->pool || !context) {
        failure = context ? "no thread pool" : context.error().debug_string();
        return nullptr;
    }
    direct->context = std::move(*context);
    llama_attach_threadpool(direct->context.get(), direct->pool.get(), direct->pool.get());
    return direct;
}

Direct* direct(const std::string& model, std::string& failure) {
    static std::map<std::string, std::unique_ptr<Direct>> loaded;
    if (auto found = loaded.find(model); found != loaded.end()) {
        return found->second.get();
    }
    std::unique_ptr<Direct> made = load_direct(model, failure);
    return made ? loaded.emplace(model, std::move(made)).first->second.get() : nullptr;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    std::vector<llama_token> tokens(text.size() + 2);
    const int n =
        llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), true, true);
    tokens.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return tokens;
}

// The greedy choice at the last output, checked alone against the grammar; a refused one is
// chosen again from the candidates the grammar allows.
llama_token choose(Direct& direct, llama_sampler* greedy, llama_sampler* grammar) {
    const llama_vocab* vocab = llama_model_get_vocab(direct.model.get());
    const float* logits = llama_get_logits_ith(direct.context.get(), -1);
    auto candidates_array = [&] {
        const std::int32_t n_vocab = llama_vocab_n_tokens(vocab);
        direct.candidates.resize(static_cast<std::size_t>(n_vocab));
        for (llama_token id = 0; id < n_vocab; ++id) {
            direct.candidates[static_cast<std::size_t>(id)] = {id, logits[id], 0.0F};
        }
        return llama_token_data_array{direct.candidates.data(), direct.candidates.size(), -1,
                                      false};
    };
    llama_token_data_array all = candidates_array();
    llama_sampler_apply(greedy, &all);
    llama_token token = all.data[all.selected].id;
    llama_token_data single = {token, 1.0F, 0.0F};
    llama_token_data_array check = {&single, 1, -1, false};
    llama_sampler_apply(grammar, &check);
    if (std::isinf(single.logit) && single.logit < 0) {
        all = candidates_array();
        llama_sampler_apply(grammar, &all);
        llama_sampler_apply(greedy, &all);
        token = all.data[all.selected].id;
    }
    llama_sampler_accept(grammar, token);
    return token;
}

// The prompt, then 256 tokens chosen and decoded; false when llama.cpp fails.
bool generate(Direct& direct, const std::string& text) {
    llama_context* context = direct.context.get();
    const llama_vocab* vocab = llama_model_get_vocab(direct.model.get());
    llama_memory_clear(llama_get_memory(context), true);
    Sampler greedy(llama_sampler_init_greedy());
    Sampler grammar(llama_sampler_init_grammar(vocab, ENDLESS_GRAMMAR, "root"));
    std::vector<llama_token> prompt = tokenize(vocab, chat_prompt(text));
    if (!grammar || prompt.empty() ||
        llama_decode(context, llama_batch_get_one(prompt.data(),
                                                  static_cast<std::int32_t>(prompt.size()))) != 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < GENERATED_TOKENS; ++i) {
        llama_token token = choose(direct, greedy.get(), grammar.get());
        if (llama_decode(context, llama_batch_get_one(&token, 1)) != 0) {
            return false;
        }
    }
    return true;
}

void BM_DirectDecode256(benchmark::State& state, const char* model) {
    std::string failure;
    Direct* loaded = direct(model, failure);
    if (loaded == nullptr) {
        state.SkipWithError(("llama.cpp did not load the model: " + failure).c_str());
        return;
    }
    // Counted across repetitions and models, so that no prompt comes twice.
    static int round = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(SETTLE);
        const auto start = Clock::now();
        const bool generated = generate(*loaded, user_text(++round));
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        // Its threads stop at once rather than poll beside the worker; the next decode wakes them.
        ggml_threadpool_pause(loaded->pool.get());
        if (!generated) {
            state.SkipWithError("llama_decode failed");
            return;
        }
        state.SetIterationTime(elapsed.count());
        seconds += elapsed.count();
    }
    const int threads = llama_n_threads(loaded->context.get());
    state.counters["threads"] = threads;
    speeds()[model].threads = threads;
    report(state, static_cast<double>(GENERATED_TOKENS * state.iterations()), seconds,
           speeds()[model].direct);
}

// ---- One token count ---------------------------------------------------------------------------

// 200 characters of plain English.
std::string count_text() {
    std::string text;
    while (text.size() < 200) {
        text += "The quick brown fox jumps over the lazy dog. ";
    }
    text.resize(200);
    return text;
}

void BM_WorkerTokenLength200(benchmark::State& state, const char* model) {
    std::string failure;
    process::LLMClient* client = worker(model, failure);
    if (client == nullptr) {
        state.SkipWithError(("the worker did not load the model: " + failure).c_str());
        return;
    }
    razuvod::rt::Watch<LLMState> activity(LLMState::Ready);
    LLMImplProcess facade(*client, activity.sender);
    const std::string text = count_text();
    for (auto _ : state) {
        auto counted = facade.token_length(text);
        if (!counted || !*counted) {
            state.SkipWithError("the worker gave no count");
            return;
        }
        benchmark::DoNotOptimize(**counted);
    }
}

void BM_DirectTokenize200(benchmark::State& state, const char* model) {
    std::string failure;
    Direct* loaded = direct(model, failure);
    if (loaded == nullptr) {
        state.SkipWithError(("llama.cpp did not load the model: " + failure).c_str());
        return;
    }
    const llama_vocab* vocab = llama_model_get_vocab(loaded->model.get());
    const std::string text = count_text();
    for (auto _ : state) {
        const std::vector<llama_token> tokens = tokenize(vocab, text);
        if (tokens.empty()) {
            state.SkipWithError("llama_tokenize failed");
            return;
        }
        benchmark::DoNotOptimize(tokens.size());
    }
}

void register_benchmarks() {
    benchmark::RegisterBenchmark("BM_WorkerTokenLength200/tiny", BM_WorkerTokenLength200, "tiny")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_DirectTokenize200/tiny", BM_DirectTokenize200, "tiny")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    for (const char* model : {"tiny", "l8x512"}) {
        benchmark::RegisterBenchmark((std::string("BM_WorkerStream256/") + model).c_str(),
                                     BM_WorkerStream256, model)
            ->Iterations(ITERATIONS)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_LoopStream256/") + model).c_str(),
                                     BM_LoopStream256, model)
            ->Iterations(ITERATIONS)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_DirectDecode256/") + model).c_str(),
                                     BM_DirectDecode256, model)
            ->Iterations(ITERATIONS)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both sides' median speeds per model and the ratio of their times for the same tokens, worker
// over reference, as bench/run.sh gives it: above 1 the worker is slower.
void print_table() {
    bool header = false;
    for (const auto& [model, measured] : speeds()) {
        if (measured.worker.empty() || measured.direct.empty()) {
            continue;
        }
        if (!header) {
            std::printf("\n%-8s %8s %18s %20s %10s\n", "model", "threads", "worker tokens/s",
                        "llama_decode tokens/s", "time ratio");
            header = true;
        }
        const double ours = median(measured.worker);
        const double reference = median(measured.direct);
        std::printf("%-8s %8d %18.1f %20.1f %10.3f\n", model.c_str(), measured.threads, ours,
                    reference, reference / ours);
    }
    // The loop over the client alone, as a time ratio: above 1 the loop adds time.
    for (const auto& [model, measured] : speeds()) {
        if (!measured.loop.empty() && !measured.worker.empty()) {
            std::printf("%-8s loop tokens/s %.1f, client tokens/s %.1f, time ratio %.3f\n",
                        model.c_str(), median(measured.loop), median(measured.worker),
                        median(measured.worker) / median(measured.loop));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The worker the client spawns is this program in worker mode.
    auto worker_mode = razuvod::engine::llm::process::maybe_run_server_process();
    if (!worker_mode) {
        std::fprintf(stderr, "failed to start llm process server: %s\n",
                     worker_mode.error().debug_string().c_str());
        return 1;
    }
    if (*worker_mode) {
        return 0;
    }
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
