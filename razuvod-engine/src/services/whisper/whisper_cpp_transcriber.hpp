#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ggml_util/ggml_device_info.hpp"
#include "services/transcriber.hpp"

namespace razuvod::engine {

class WhisperModel;

// The recogniser that runs a Whisper model (whisper.cpp's GGML file format) locally. Every call
// into whisper.cpp runs inside a GPU work section; language detection and decoding run on the
// blocking pool while the caller waits.
class WhisperCppTranscriber final : public Transcriber {
  public:
    // Stores the path and the device (none: chosen at each load); reads nothing. The thread
    // count starts at default_whisper_thread_count() for this machine.
    WhisperCppTranscriber(std::filesystem::path model_path,
                          std::optional<GGMLDeviceInfo> gpu_device);
    ~WhisperCppTranscriber() override;

    // What the language detection found: the language's code (null for an id without one) and
    // its probability.
    struct DetectedLanguage {
        const char* code = nullptr;
        float probability = 0.0f;
    };
    // Answers the language detection in place of the model; it is handed the samples the model
    // would have been given. A test seam: the model's own answer cannot be chosen.
    using LanguageDetector = std::function<DetectedLanguage(const std::vector<float>& head)>;
    void set_language_detector_for_test(LanguageDetector detector) {
        language_detector_ = std::move(detector);
    }

    // Threads handed to whisper.cpp, read at every detection and decoding.
    std::uint32_t n_threads() const noexcept { return n_threads_; }
    void set_n_threads(std::uint32_t n_threads) noexcept { n_threads_ = n_threads; }

    Result<void> set_event_listener(EventListener listener) override;
    // Sends Loading, loads the model and sends Ready. A failed load keeps the earlier model.
    Result<void> load() override;
    // Fails with TranscriberNotStarted when no model is loaded.
    Result<TranscriptionResult> transcribe(TranscribeData data) override;
    // Sends Finished and frees the model under the teardown section; always succeeds.
    Result<void> unload() override;

  private:
    void notify(transcribe::TranscriberEvent event) const;

    std::filesystem::path model_path_;
    std::optional<GGMLDeviceInfo> gpu_device_;
    std::uint32_t n_threads_;
    EventListener event_listener_;
    std::shared_ptr<WhisperModel> model_;
    LanguageDetector language_detector_;
};

}  // namespace razuvod::engine
