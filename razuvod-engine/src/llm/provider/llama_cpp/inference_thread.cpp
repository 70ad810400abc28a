/*
 * Owns a model's context for the life of its thread: creates it, shrinking the length when memory
 * is short, then takes requests from a channel one by one until it closes, and finally releases
 * the context. Creation, serving and release each run inside a ggml section object that marks the
 * kind of work. Failures of a request go to that request's consumer, while failures to start go to
 * a process-wide collector.
 */
#include "llm/provider/llama_cpp/inference_thread.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "ggml_util/ggml_lock.hpp"
#include "llm/provider/llama_cpp/inference_request.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

// Below this length a failed context is not halved again.
constexpr std::int32_t SMALLEST_HALVED_CONTEXT = 2048;
// Lets work that just left the GPU settle before the context goes.
constexpr std::chrono::milliseconds TEARDOWN_PAUSE{100};

// The section covers one attempt only and ends with it, so between two attempts the thread holds
// none.
Result<llama::Context> create_as_gpu_work(llama_model* model, const llama_context_params& params,
                                          const ContextFactory& create) {
    const GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
    return create(model, params);
}

// Serves one request as GPU work; its failure is its last event.
void serve_inference(InferenceThreadState& state, const InferenceShared& shared,
                     LocalLLMInferenceData data) {
    // Held to the end of the function, so pausing the pool and sending the error still fall within
    // it.
    const GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
    Result<void> served = run_inference_request(state, shared, data);
    // The pool's threads would otherwise poll for work beside other work until they time out;
    // the next request's first decode wakes them.
    if (state.threadpool) {
        ggml_threadpool_pause(state.threadpool.get());
    }
    if (!served) {
        RZ_ERROR(LLAMA_CPP_LOG_TARGET, "{}", served.error().debug_string());
        // A consumer that is gone needs no error.
        (void)data.sender.send(std::unexpected(std::move(served.error())));
    }
}

void tear_down(InferenceThreadState& state) {
    {
        const GgmlTeardownSection section;
        std::this_thread::sleep_for(TEARDOWN_PAUSE);
        // The context goes before the pool it is attached to.
        state.context.reset();
        state.threadpool.reset();
    }
    state.record.clear();
}

std::mutex& collector_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by collector_mutex(); callers must hold it while they read or replace the function.
std::function<void(ErrorStack)>& failure_collector() {
    static std::function<void(ErrorStack)> collect;
    return collect;
}

}  // namespace

void set_inference_failure_collector(std::function<void(ErrorStack)> collect) {
    const std::scoped_lock lock(collector_mutex());
    failure_collector() = std::move(collect);
}

void collect_inference_failure(ErrorStack error) {
    std::function<void(ErrorStack)> collect;
    {
        const std::scoped_lock lock(collector_mutex());
        // Copied under the lock and called after it is released, so a collector may itself install
        // another one without blocking on the mutex.
        collect = failure_collector();
    }
    if (collect) {
        collect(std::move(error));
    } else {
        RZ_ERROR(LLAMA_CPP_LOG_TARGET, "{}", error.to_string());
    }
}

llama_context_params inference_context_params(const OptimalParameters& optimal, bool on_gpu) {
    llama_context_params params = create_ctx_params(optimal.type_k, optimal.type_v, optimal.n_ctx,
                                                    optimal.n_batch, optimal.n_ubatch, on_gpu);
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
    return params;
}

Result<llama::Context> create_inference_context(llama_model* model,
                                                const llama_context_params& params,
                                                const ContextFactory& create) {
    Result<llama::Context> created = create_as_gpu_work(model, params, create);
    if (created) {
        return created;
    }
    // Only the length changes between attempts; the batch sizes and cache types stay as they were
    // sized.
    llama_context_params smaller = params;
    // The first half is tried whatever its size. From 16384 the attempts are 8192, 4096, 2048 and
    // 1024, and the failure at 1024 is returned; from 3000 there is just one, at 1500.
    auto n_ctx = static_cast<std::int32_t>(params.n_ctx) / 2;
    for (;;) {
        smaller.n_ctx = static_cast<std::uint32_t>(n_ctx);
        created = create_as_gpu_work(model, smaller, create);
        if (created) {
            RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "Initialized context with n_ctx: {}", n_ctx);
            return created;
        }
        RZ_ERROR(LLAMA_CPP_LOG_TARGET, "Failed to create context: {}", created.error().to_string());
        if (n_ctx < SMALLEST_HALVED_CONTEXT) {
            return created;
        }
        n_ctx /= 2;
    }
}

void start_main_loop(InferenceShared shared, rt::Receiver<LocalLLMInferenceData> requests,
                     const ContextFactory& create) {
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET,
             log::Fields({{"llm_parameter", family_name(shared.config.parameter)}}),
             "llama_inference_thread");
    InferenceThreadState state;
    Result<llama::Context> context = create_inference_context(
        shared.model.get(), inference_context_params(shared.optimal, shared.device.has_value()),
        create);
    if (!context) {
        collect_inference_failure(std::move(context.error()));
        // Returning destroys the receiver, so no request is taken from the channel.
        return;
    }
    if (Result<void> adopted = state.adopt(std::move(*context)); !adopted) {
        collect_inference_failure(std::move(adopted.error()));
        return;
    }
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "Initializing context");
    // An empty result means the channel is closed and drained. A failed request does not end the
    // loop, because serve_inference deals with its error.
    while (auto data = requests.recv()) {
        serve_inference(state, shared, std::move(*data));
    }
    tear_down(state);
}

}  // namespace razuvod::engine::llm
