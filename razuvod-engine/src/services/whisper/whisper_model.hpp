#pragma once

#include <filesystem>
#include <memory>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_device_info.hpp"

struct whisper_context;
struct whisper_state;

namespace razuvod::engine {

// A loaded whisper.cpp model: its context and one decoding state. Shared by the recogniser and
// a running detection or decoding job; the last owner frees it under the GPU teardown section,
// so no GPU work runs while it goes.
class WhisperModel {
  public:
    // Inside a GPU work section, chooses the device (`chosen_device`, else the preferred GPU,
    // else the CPU) and reads the model file for it; then creates its decoding state in a second
    // section. Fails with WhisperError InitFailed, StateInitFailed or NulInText (a path holding
    // a NUL character).
    static Result<std::shared_ptr<WhisperModel>> load(
        const std::filesystem::path& model_path,
        const std::optional<GGMLDeviceInfo>& chosen_device);

    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;
    ~WhisperModel();

    whisper_context* context() const noexcept { return context_; }
    whisper_state* state() const noexcept { return state_; }

  private:
    explicit WhisperModel(whisper_context* context) : context_(context) {}

    whisper_context* context_;
    whisper_state* state_ = nullptr;
};

}  // namespace razuvod::engine
