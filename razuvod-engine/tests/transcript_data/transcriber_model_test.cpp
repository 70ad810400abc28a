/*
 * Checks the default thread count, picked from the number of logical processors and the presence
 * of a GPU, and what a model built from a file path holds.
 */
#include "transcript_data/transcriber_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace razuvod::engine {
namespace {

TEST(TranscriberModelTest, DefaultWhisperThreadCount) {
    struct Case {
        std::optional<unsigned> logical_processors;
        bool gpu_offered;
        std::uint32_t threads;
    };
    // The half is rounded down, then held between 1 and 8: 15 processors give 7, 1 gives 0 and is
    // raised to 1, 64 give 32 and are cut to 8. With a GPU the second thread comes in at 3
    // processors.
    const Case cases[] = {
        // With a GPU doing the work, one or two threads.
        {std::nullopt, true, 1},
        {1, true, 1},
        {2, true, 1},
        {3, true, 2},
        {8, true, 2},
        // On the CPU alone, half the processors, 1 to 8.
        {std::nullopt, false, 1},
        {1, false, 1},
        {2, false, 1},
        {8, false, 4},
        {15, false, 7},
        {64, false, 8},
    };
    for (const Case& c : cases) {
        // An unknown processor count shows as 0 in the trace, while the call below still gets the
        // empty optional.
        SCOPED_TRACE(::testing::Message()
                     << c.logical_processors.value_or(0) << " processors, gpu " << c.gpu_offered);
        EXPECT_EQ(default_whisper_thread_count(c.logical_processors, c.gpu_offered), c.threads);
    }
}

TEST(TranscriberModelTest, WhisperChoiceKeepsPathDeviceAndAGivenThreadCount) {
    const GGMLDeviceInfo device{.name = "GPU",
                                .backend = ggml::Backend::Vulkan,
                                .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                                .same_name_index = 0,
                                .device_index = 1,
                                .ggml_device_index = 2};
    const TranscriberModel model =
        TranscriberModel::from_whisper_model_path("/models/ggml-base.bin", 6, device);
    // get_if gives null when the variant holds another alternative, so the check must stop the
    // test before the fields are read.
    const auto* whisper = std::get_if<TranscriberModel::WhisperCpp>(&model.choice);
    ASSERT_NE(whisper, nullptr);
    EXPECT_EQ(whisper->model_path, "/models/ggml-base.bin");
    EXPECT_EQ(whisper->gpu_device, device);
    EXPECT_EQ(whisper->n_threads, 6u);
}

}  // namespace
}  // namespace razuvod::engine
