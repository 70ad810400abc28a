#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ggml_util/ggml_device_info.hpp"
#include "transcript_data/ort/common/ort_config.hpp"

namespace razuvod::engine {

// The speech-model choice the transcriber loop builds its recogniser from.
struct TranscriberModel {
    struct WhisperCpp {
        std::filesystem::path model_path;
        // The GPU device whisper.cpp is to run on; none: chosen at each load.
        std::optional<GGMLDeviceInfo> gpu_device;
        std::uint32_t n_threads = 1;
    };
    // The cloud recogniser.
    struct OpenAI {
        std::string api_key;
    };
    struct Ort {
        OrtConfig config;
    };
    struct OrtParakeet {
        std::filesystem::path model_path;
        std::filesystem::path tokens_path;
    };
    struct OrtCohere {
        std::filesystem::path encoder_path;
        std::filesystem::path decoder_path;
        std::filesystem::path tokens_path;
    };

    std::variant<WhisperCpp, OpenAI, Ort, OrtParakeet, OrtCohere> choice;

    // The Whisper choice, holding the path and the device unchanged. Without a thread count it
    // takes default_whisper_thread_count() for this machine.
    static TranscriberModel from_whisper_model_path(std::filesystem::path model_path,
                                                    std::optional<std::uint32_t> n_threads,
                                                    std::optional<GGMLDeviceInfo> gpu_device);
};

// whisper.cpp's thread count when no setting gives one. With a GPU doing the work: 1 when the
// number of logical processors is unknown or at most 2, otherwise 2. With only the CPU (ggml
// offers no GPU device): half the logical processors, at least 1 and at most 8.
std::uint32_t default_whisper_thread_count(std::optional<unsigned> logical_processors,
                                           bool gpu_offered);
// The same for this machine: the logical processors this process may run on, and a GPU doing the
// work when `gpu_device` is given or ggml offers a GPU device.
std::uint32_t default_whisper_thread_count(const std::optional<GGMLDeviceInfo>& gpu_device);

}  // namespace razuvod::engine
