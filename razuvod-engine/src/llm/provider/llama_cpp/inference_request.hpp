#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <ggml-cpu.h>

#include "error_stack/result.hpp"
#include "llama/model.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/inference_thread.hpp"
#include "llm/provider/llama_cpp/prompt_cache.hpp"

// One request on the inference thread: its prompt against the cache, the decode loop and the
// request's end.
namespace razuvod::engine::llm {

// Without a pool of its own, ggml starts and ends its threads for every decode.
struct ThreadpoolFree {
    void operator()(ggml_threadpool* pool) const { ggml_threadpool_free(pool); }
};
using Threadpool = std::unique_ptr<ggml_threadpool, ThreadpoolFree>;

// What the inference thread keeps from one request to the next; no other thread touches it.
struct InferenceThreadState {
    // The context's compute threads, kept from one decode to the next; declared before the
    // context so that they outlive it.
    Threadpool threadpool;
    // Absent after a failed re-creation.
    llama::Context context;
    PromptCacheRecord record;
    // The conversation whose answer the cache ends with; kept only after a request that ended
    // with finish reason stop.
    std::optional<ChatId> last_chat_id;

    // Makes `created` the thread's context, computing on a thread pool of its own.
    Result<void> adopt(llama::Context created);
};

// The generated tokens a request may take when its parameters set no limit.
std::uint32_t default_max_new_tokens(LlamaCppParameter family);

// Serves one request: its events go to its sender, ending with Finished. A failure is returned
// for the caller to send.
Result<void> run_inference_request(InferenceThreadState& state, const InferenceShared& shared,
                                   LocalLLMInferenceData& data);

}  // namespace razuvod::engine::llm
