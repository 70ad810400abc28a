/*
 * Checks the memory estimator against the buffer sizes llama.cpp itself logs while it loads a
 * model and creates a context. A Capture points the log callback at a LoggedBuffers, collect()
 * adds up the sizes it reads from the lines, and expect_host_matches_log() compares these sums
 * with the host row of the estimate. The callback finds its target through a global pointer under
 * a mutex, so captures must not overlap. The cases are the fixture model, a quantized copy of it,
 * and a context that cannot be created.
 */
#include "llama/estimation.hpp"

#include <gtest/gtest.h>
#include <llama.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "llama/backend.hpp"
#include "llama/llama_cpp_error.hpp"
#include "llama/model.hpp"
#include "test_paths.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::llama {
namespace {

constexpr const char* TINY_MODEL = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";

// What llama.cpp logs about the buffers it allocates, summed per kind in MiB.
struct LoggedBuffers {
    double model = 0;
    double kv = 0;
    double compute = 0;
    // Set once a model buffer line names CPU_REPACK; it stays set for the rest of the capture.
    bool repacked = false;
};

// Guards `logged` and the sums it points to: collect() holds it for a whole line, Capture while it
// swaps the pointer.
std::mutex log_mutex;
// Null while no capture is active; collect() then drops the line.
LoggedBuffers* logged = nullptr;

void collect(ggml_log_level, const char* text, void*) {
    const std::scoped_lock lock(log_mutex);
    if (logged == nullptr || text == nullptr) {
        return;
    }
    const std::string_view line(text);
    // The key must be in the line, which each branch below checks first. strtod skips the blanks
    // after the key and stops at the unit, so " 12.34 MiB" gives 12.34. It may read from data()
    // because the view runs to the terminator of `text`.
    const auto size_after = [&](std::string_view key) {
        return std::strtod(line.substr(line.find(key) + key.size()).data(), nullptr);
    };
    // Sizes are added, not assigned, because llama.cpp logs one line per buffer and a model can be
    // spread over several.
    if (line.find("model buffer size =") != std::string_view::npos) {
        logged->model += size_after("model buffer size =");
        logged->repacked = logged->repacked || line.find("CPU_REPACK") != std::string_view::npos;
    } else if (line.find("KV buffer size =") != std::string_view::npos) {
        logged->kv += size_after("KV buffer size =");
    } else if (line.find("compute buffer size =") != std::string_view::npos) {
        logged->compute += size_after("compute buffer size =");
    }
}

class Capture {
  public:
    // `buffers` must outlive the capture. The pointer is set before the callback is installed, so
    // the first line already has a target.
    explicit Capture(LoggedBuffers& buffers) {
        const std::scoped_lock lock(log_mutex);
        logged = &buffers;
        llama_log_set(collect, nullptr);
    }
    ~Capture() {
        // A silent callback is installed rather than null, which would make llama.cpp log to
        // stderr again. A collect() call still running either finishes before the pointer is
        // cleared or finds it null.
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        const std::scoped_lock lock(log_mutex);
        logged = nullptr;
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
};

// The capture ends only after the model has been loaded, so the whole load is logged into
// `buffers`. The result is null when loading fails, and callers must check it.
Model load(const std::string& path, LoggedBuffers& buffers) {
    ensure_backend();
    const Capture capture(buffers);
    return Model(llama_model_load_from_file(path.c_str(), llama_model_default_params()));
}

// The same parameters go to the real context and to the estimator, so both describe one setup.
llama_context_params context_params(std::uint32_t n_ctx, ggml_type cache_type) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = n_ctx;
    params.n_batch = 512;
    params.n_ubatch = 256;
    params.type_k = cache_type;
    params.type_v = cache_type;
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
    return params;
}

// llama.cpp logs two decimals of MiB; the estimate rounds each figure down to whole MiB.
void expect_mib(std::uint64_t estimated, double logged_mib, const char* what) {
    // A logged 10.75 accepts only 10: 11 exceeds 10.76, and 9 + 1 does not exceed 10.74. The slack
    // of 0.01 covers rounding in the log: 11.996 MiB is logged as 12.00 but estimated as 11, and
    // 12 still exceeds 11.99.
    EXPECT_LE(static_cast<double>(estimated), logged_mib + 0.01) << what;
    EXPECT_GT(static_cast<double>(estimated) + 1.0, logged_mib - 0.01) << what;
}

// Loads the model once and compares that load with the estimate for each of four contexts, two
// sizes by two cache types. A failed ASSERT leaves only this helper, not the calling test.
void expect_host_matches_log(const std::string& model_path) {
    LoggedBuffers load_log;
    const Model model = load(model_path, load_log);
    ASSERT_TRUE(model);
    for (const std::uint32_t n_ctx : {16384U, 32768U}) {
        // The tiny model's heads are narrower than a quantized cache block, so F32 is the other
        // type.
        for (const ggml_type cache_type : {GGML_TYPE_F16, GGML_TYPE_F32}) {
            SCOPED_TRACE(::testing::Message()
                         << "n_ctx " << n_ctx << " cache " << ggml_type_name(cache_type));
            const llama_context_params params = context_params(n_ctx, cache_type);
            LoggedBuffers context_log;
            {
                // The capture closes before the estimate runs, so nothing logged during the
                // estimate is added to the sums it is compared with.
                const Capture capture(context_log);
                llama_context* context = llama_init_from_model(model.get(), params);
                ASSERT_NE(context, nullptr);
                llama_free(context);
            }
            const LlamaCppMemoryEstimate estimate =
                LlamaCppMemoryEstimator::estimate(model.get(), params).value();
            EXPECT_EQ(estimate.host.label, "Host");
            expect_mib(estimate.host.model_mib, load_log.model, "model");
            expect_mib(estimate.host.context_mib, context_log.kv, "context");
            expect_mib(estimate.host.compute_mib, context_log.compute, "compute");
            // Three figures rounded down separately can fall up to 2 short of a total rounded down
            // once: 1.9 + 1.9 + 1.9 is 5.7, so 5 against 1 + 1 + 1 = 3.
            EXPECT_GE(estimate.host.self_mib, estimate.host.model_mib + estimate.host.context_mib +
                                                  estimate.host.compute_mib);
            EXPECT_LE(estimate.host.self_mib, estimate.host.model_mib + estimate.host.context_mib +
                                                  estimate.host.compute_mib + 2);
            // Without this, an estimate of 0 would match a log in which no KV line was recognised.
            EXPECT_GT(estimate.host.context_mib, 0U);
            // A CPU-only machine has no GPU rows; its weights count against the host.
            EXPECT_TRUE(estimate.devices.empty());
        }
    }
}

TEST(LlamaCppMemoryEstimatorTest, HostRowMatchesTheBuffersLlamaCppLogs) {
    expect_host_matches_log(TINY_MODEL);
}

TEST(LlamaCppMemoryEstimatorTest, RepackedWeightsCountAsHostMemory) {
    const test_support::TempDir dir;
    const std::string quantized = (dir.path() / "llama_tiny_q4_0.gguf").string();
    llama_model_quantize_params params = llama_model_quantize_default_params();
    params.ftype = LLAMA_FTYPE_MOSTLY_Q4_0;
    {
        LoggedBuffers ignored;
        // Keeps the quantizer's output quiet. The scope must end before load() opens its own
        // capture, since both use the one global pointer.
        const Capture capture(ignored);
        ASSERT_EQ(llama_model_quantize(TINY_MODEL, quantized.c_str(), &params), 0U);
    }
    LoggedBuffers load_log;
    // The model is a temporary, freed at once; only its log is needed here. The file is loaded
    // again below, so `dir` has to live until the end of the test.
    ASSERT_TRUE(load(quantized, load_log));
    // If nothing was repacked, the comparison below could pass without covering this case.
    ASSERT_TRUE(load_log.repacked) << "llama.cpp put no weights in a CPU_REPACK buffer";
    expect_host_matches_log(quantized);
}

TEST(LlamaCppMemoryEstimatorTest, ContextLlamaCppCannotCreateIsNullReference) {
    LoggedBuffers ignored;
    const Model model = load(TINY_MODEL, ignored);
    ASSERT_TRUE(model);
    llama_context_params params = context_params(512, GGML_TYPE_F16);
    params.n_seq_max = 100000;  // beyond llama.cpp's limit of sequences
    // The capture inside load() has already ended, so the two do not overlap.
    const Capture capture(ignored);
    const auto estimate = LlamaCppMemoryEstimator::estimate(model.get(), params);
    ASSERT_FALSE(estimate);
    const auto* error = downcast<LlamaCppError>(estimate.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), LlamaCppError::Kind::NullReference);
    EXPECT_EQ(estimate.error().error().to_string(), "null reference from llama.cpp");
}

}  // namespace
}  // namespace razuvod::llama
