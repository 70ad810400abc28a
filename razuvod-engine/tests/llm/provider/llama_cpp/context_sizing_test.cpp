/*
 * Checks how a llama.cpp context is sized: which lengths are tried, how much GPU and host memory
 * may be spent, and which shape is finally chosen. The parts are tested in the order in which they
 * build on each other: candidate lengths, memory budgets, the fit of one estimate against those
 * budgets, then the search that probes shapes through a callback. Fabricated estimates and
 * scripted callbacks keep those steps independent of the machine's memory. The last test runs the
 * whole calculation on a small model file.
 */
#include "llm/provider/llama_cpp/context_sizing.hpp"

#include <gtest/gtest.h>

#include "error/engine_error.hpp"
#include "llama/llama_cpp_error.hpp"
#include "runtime/processors.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

// Candidates are multiples of 4096 up to the family's maximum or 32768, whichever is smaller. A
// family that stops at 8192 gives two, and one with a far larger maximum gives eight.
TEST(ContextSizingTest, CandidatesStopAt32768) {
    EXPECT_EQ(context_candidates(LLMJp3Instruct), (std::vector<std::uint32_t>{4096}));
    EXPECT_EQ(context_candidates(Llama3_2Instruct), (std::vector<std::uint32_t>{4096, 8192}));
    const std::vector<std::uint32_t> eight = {4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768};
    EXPECT_EQ(context_candidates(Qwen3_4BInstruct2507), eight);  // family maximum 262144
    EXPECT_EQ(context_candidates(Gemma4_12B_IT), eight);
}

TEST(ContextSizingTest, GpuReserveIsATenthUpTo1GiB) {
    // The reserve is the smaller of a tenth of the total and 1 GiB. The two meet at 10 GiB, so 24
    // GiB still reserves 1 GiB instead of 2.4.
    EXPECT_EQ(gpu_reserve(8 * GIB), 8 * GIB / 10);  // 0.8 GiB
    EXPECT_EQ(gpu_reserve(10 * GIB), GIB);
    EXPECT_EQ(gpu_reserve(24 * GIB), GIB);
    EXPECT_EQ(gpu_budget(ggml::DeviceMemory{8 * GIB, 4 * GIB}), 4 * GIB - 8 * GIB / 10);
    // Half a GiB is free but 0.8 GiB is reserved. The unsigned subtraction would wrap round to a
    // huge budget, so the result has to be clamped to zero.
    EXPECT_EQ(gpu_budget(ggml::DeviceMemory{8 * GIB, GIB / 2}), 0U);
    EXPECT_EQ(gpu_budget(std::nullopt), 0U);  // no device, or its memory cannot be read
    // The host budget is the first figure minus the second, turned into bytes: 16 - 6.5 = 9.5 GiB.
    // A negative difference gives zero.
    EXPECT_EQ(host_budget(16.0F, 6.5F), 9 * GIB + GIB / 2);
    EXPECT_EQ(host_budget(4.0F, 5.0F), 0U);
}

TEST(ContextSizingTest, FitUsesTheChosenDeviceRowAndTheHostRow) {
    llama::LlamaCppMemoryEstimate estimate;
    estimate.host.self_mib = 100;
    ggml::GGMLDevice first;
    first.index = 1;
    ggml::GGMLDevice second;
    second.index = 2;
    estimate.devices = {{first, {.label = "Vulkan0 (GPU)", .self_mib = 500}},
                        {second, {.label = "Vulkan1 (GPU)", .self_mib = 300}}};
    constexpr std::uint64_t MIB = 1U << 20;
    // A need equal to the budget still fits: row 2 takes exactly 300 MiB and the host exactly 100.
    // One MiB less on the host, or the 500 MiB row of device 1, tips it over.
    EXPECT_TRUE(fits_budgets(estimate, 2, 300 * MIB, 100 * MIB));
    EXPECT_FALSE(fits_budgets(estimate, 2, 300 * MIB, 99 * MIB));
    EXPECT_FALSE(fits_budgets(estimate, 1, 300 * MIB, 100 * MIB));
    // No matching row: the first one.
    EXPECT_FALSE(fits_budgets(estimate, 7, 499 * MIB, 100 * MIB));
    // Without a chosen device the first row counts as well, and its 500 MiB just fit.
    EXPECT_TRUE(fits_budgets(estimate, std::nullopt, 500 * MIB, 100 * MIB));
    // No GPU rows (a CPU-only machine): the host alone decides, whatever the GPU budget.
    estimate.devices.clear();
    EXPECT_TRUE(fits_budgets(estimate, std::nullopt, 0, 100 * MIB));
}

TEST(ContextSizingTest, SizingPicksTheLargestFittingContextThenBatches) {
    const std::vector<std::uint32_t> candidates = context_candidates(Qwen3_5_4B);
    struct Case {
        std::uint32_t largest_fitting_ctx;
        std::uint32_t largest_fitting_ubatch;
        ContextShape expected;
        std::vector<ContextShape> probes;
    };
    // The length is found by bisection with the smallest batches, then the batches are doubled
    // while they fit. With a limit of 12288, 20480 fails, 12288 fits and 16384 fails, so 12288
    // stays; 512/256 is then refused and 256/128 is kept. Each list of probes fixes the exact
    // order, since a probe may be costly.
    const Case cases[] = {
        {32768,
         512,
         {32768, 1024, 512},
         {{20480, 256, 128},
          {28672, 256, 128},
          {32768, 256, 128},
          {32768, 512, 256},
          {32768, 1024, 512}}},
        {12288,
         128,
         {12288, 256, 128},
         {{20480, 256, 128}, {12288, 256, 128}, {16384, 256, 128}, {12288, 512, 256}}},
        {4096,
         256,
         {4096, 512, 256},
         {{20480, 256, 128},
          {12288, 256, 128},
          {8192, 256, 128},
          {4096, 256, 128},
          {4096, 512, 256},
          {4096, 1024, 512}}},
    };
    for (const Case& c : cases) {
        std::vector<ContextShape> probes;
        const auto shape = size_context(candidates, [&](const ContextShape& shape) {
            probes.push_back(shape);
            return Result<bool>(shape.n_ctx <= c.largest_fitting_ctx &&
                                shape.n_ubatch <= c.largest_fitting_ubatch);
        });
        EXPECT_EQ(shape.value(), c.expected) << c.largest_fitting_ctx;
        EXPECT_EQ(probes, c.probes) << c.largest_fitting_ctx;
    }

    // When even the smallest shape is refused, the answer is an error of its own kind and not a
    // zero-sized context.
    const auto none =
        size_context(candidates, [](const ContextShape&) { return Result<bool>(false); });
    ASSERT_FALSE(none);
    const auto* error = downcast<EngineError>(none.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), EngineError::Kind::InsufficientGPUMemory);

    // A probe that fails is different from one that answers false: its error ends the search and
    // is passed on unchanged.
    const auto failing = size_context(candidates, [](const ContextShape&) -> Result<bool> {
        return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference));
    });
    EXPECT_EQ(failing.error().error().to_string(), "null reference from llama.cpp");
}

TEST(ContextSizingTest, ContextParameters) {
    // Half the logical processors, rounded up, so 15 give 8 and a single one still gives 1.
    const auto generation = static_cast<std::int32_t>((rt::logical_processors() + 1) / 2);
    const llama_context_params gpu =
        create_ctx_params(GGML_TYPE_Q8_0, GGML_TYPE_Q4_0, 8192, 1024, 512, true);
    EXPECT_EQ(gpu.n_ctx, 8192U);
    EXPECT_EQ(gpu.n_batch, 1024U);
    EXPECT_EQ(gpu.n_ubatch, 512U);
    EXPECT_EQ(gpu.type_k, GGML_TYPE_Q8_0);
    EXPECT_EQ(gpu.type_v, GGML_TYPE_Q4_0);
    EXPECT_EQ(gpu.n_threads, generation);
    // With the last argument true, batch processing gets a fixed 3 threads; with false, it shares
    // the generation count.
    EXPECT_EQ(gpu.n_threads_batch, 3);
    const llama_context_params cpu =
        create_ctx_params(GGML_TYPE_F16, GGML_TYPE_F16, 4096, 512, 256, false);
    EXPECT_EQ(cpu.n_threads_batch, generation);
}

TEST(ContextSizingTest, SizesTheTinyModelOnThisMachine) {
    LlamaCppConfig config;
    config.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
    config.parameter = LLMJp3Instruct;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    const OptimalParameters parameters = determine_optimal_parameters(config, std::nullopt).value();
    // This family has a single candidate length, 4096, so the search can vary just the batches,
    // which reach their largest step. The cache types come through from the configuration.
    EXPECT_EQ(parameters, (OptimalParameters{4096, 1024, 512, GGML_TYPE_F16, GGML_TYPE_F16}));

    config.model_path = RAZUVOD_FIXTURES_DIR "/missing.gguf";
    const auto missing = determine_optimal_parameters(config, std::nullopt);
    // The message carries the file name without its directory, so the expected text does not
    // depend on where the fixtures lie.
    EXPECT_EQ(missing.error().error().to_string(),
              "llama.cpp could not load the model missing.gguf");
}

}  // namespace
}  // namespace razuvod::engine::llm
