#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <llama.h>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "llama/model.hpp"
#include "llm/completion.hpp"
#include "llm/provider/llama_cpp/context_sizing.hpp"
#include "llm/provider/llama_cpp/generation_event.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/sampler.hpp"
#include "runtime/channel.hpp"

// The one thread per loaded model that owns its llama.cpp context and serves its requests in
// arrival order.
namespace razuvod::engine::llm {

// One request to the inference thread, with the sending end of its event channel.
struct LocalLLMInferenceData {
    CompletionRequest request;
    GenerationSender sender;
};

// Requests waiting for the inference thread.
inline constexpr std::size_t REQUEST_CHANNEL_CAPACITY = 100;

// The decoding speed of the last request that reached its end, and the prefill speed of the
// last request that fed prompt tokens.
struct LlamaCppPerformance {
    std::mutex mutex;
    float decode_tokens_per_second = 0.0F;
    float prompt_tokens_per_second = 0.0F;
};

// What the provider hands its inference thread; the pointers are shared with the provider.
struct InferenceShared {
    LlamaCppConfig config;
    std::optional<GGMLDeviceInfo> device;
    OptimalParameters optimal;
    std::int32_t rope_type = 0;
    std::shared_ptr<llama_model> model;
    std::shared_ptr<ProjectorSlot> projector;
    std::shared_ptr<Cp932BiasSlot> cp932_bias;
    std::shared_ptr<LlamaCppPerformance> performance;
};

// Where the inference thread's own failures go (no context at any length, a panic): the
// process's engine error collector, which whoever owns the engine installs here; this library
// lies below the engine core and cannot call it. Without one they are logged at error level.
void set_inference_failure_collector(std::function<void(ErrorStack)> collect);
void collect_inference_failure(ErrorStack error);

using ContextFactory =
    std::function<Result<llama::Context>(llama_model*, const llama_context_params&)>;

// The context parameters of the sizing result with flash attention on.
llama_context_params inference_context_params(const OptimalParameters& optimal, bool on_gpu);

// Creates the context, each attempt as GPU work; when the sized length fails, tries half of it
// and keeps halving while the length that failed was at least 2048. The last failure when
// every attempt failed.
Result<llama::Context> create_inference_context(llama_model* model,
                                                const llama_context_params& params,
                                                const ContextFactory& create = llama::new_context);

// The body of the inference thread: creates the context, serves every request until the
// channel is closed and drained, then releases the context under the teardown protocol. When
// no context can be created the failure is collected and no request is
// served.
void start_main_loop(InferenceShared shared, rt::Receiver<LocalLLMInferenceData> requests,
                     const ContextFactory& create = llama::new_context);

}  // namespace razuvod::engine::llm
