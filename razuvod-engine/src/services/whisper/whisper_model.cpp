/*
 * Loads a model file into a whisper.cpp context with one separate decoding state, and frees both.
 * Loading checks the path, picks the device, creates the context, hands it to the shared model and
 * then creates the state. Each failure is logged and returned as an ErrorStack. The whisper.cpp
 * calls run inside ggml sections: two work sections while loading, one teardown section while
 * freeing.
 */
#include "services/whisper/whisper_model.hpp"

#include <string>

#include <whisper.h>

#include "ggml_util/device_selection.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "log/log.hpp"
#include "services/whisper/log_target.hpp"
#include "services/whisper/whisper_error.hpp"

namespace razuvod::engine {
namespace {

// Memory whisper.cpp reserves for token-level timestamps, which stay off.
constexpr std::size_t DTW_MEM_SIZE = 128 * 1024 * 1024;

// The device whisper.cpp runs on: the chosen one, else the preferred GPU, else none (CPU).
std::optional<GGMLDeviceInfo> choose_device(const std::optional<GGMLDeviceInfo>& chosen) {
    // A chosen device is taken as it is, without a look at the list of available ones.
    if (chosen) {
        return chosen;
    }
    // Sorting puts the preferred device first, so front() is the pick; an empty list ends up as
    // use_gpu = false in context_params.
    auto devices = sort_by_preferred_device(list_available_backends(true));
    if (devices.empty()) {
        return std::nullopt;
    }
    return devices.front();
}

// Flash attention stays off on a SYCL device.
whisper_context_params context_params(const std::optional<GGMLDeviceInfo>& chosen) {
    const std::optional<GGMLDeviceInfo> device = choose_device(chosen);
    const bool maybe_sycl_used = device && device->backend == ggml::Backend::Sycl;
    if (maybe_sycl_used) {
        RZ_INFO(WHISPER_CPP_LOG_TARGET,
                "Disabling whisper.cpp flash attention due to SYCL on preferred GPU "
                "(maybe_sycl_used={})",
                maybe_sycl_used);
    }
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = device.has_value();
    // Without a device the 0 merely fills the field, since use_gpu is false then.
    params.gpu_device = device ? static_cast<int>(device->device_index) : 0;
    params.flash_attn = !maybe_sycl_used;
    params.dtw_token_timestamps = false;
    params.dtw_mem_size = DTW_MEM_SIZE;
    return params;
}

// The default argument is evaluated at the call, so the stack records the failing line in load,
// not this helper.
std::unexpected<ErrorStack> failed_context(WhisperError error,
                                           Location where = std::source_location::current()) {
    ErrorStack stack = ErrorStack::create(std::move(error), where);
    RZ_ERROR(WHISPER_CPP_LOG_TARGET, "Razuvod engine error: {}", stack.debug_string());
    return std::unexpected(std::move(stack));
}

}  // namespace

Result<std::shared_ptr<WhisperModel>> WhisperModel::load(
    const std::filesystem::path& model_path, const std::optional<GGMLDeviceInfo>& chosen_device) {
    const std::string path = model_path.string();
    // c_str() would end at the first NUL, and whisper.cpp would then open a different, shorter
    // path.
    if (const auto nul = path.find('\0'); nul != std::string::npos) {
        return failed_context(WhisperError(WhisperError::Kind::NulInText, 0, std::to_string(nul)));
    }
    whisper_context* context = nullptr;
    {
        // The device is chosen inside this section too, because context_params runs as an argument
        // of the call. The braces end the section before any error is built and logged.
        GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        context = whisper_init_from_file_with_params_no_state(path.c_str(),
                                                              context_params(chosen_device));
    }
    if (context == nullptr) {
        return failed_context(WhisperError(WhisperError::Kind::InitFailed, 0, path));
    }
    // From here on the model owns the context and frees it on every way out.
    std::shared_ptr<WhisperModel> model(new WhisperModel(context));
    RZ_DEBUG(WHISPER_CPP_LOG_TARGET, "Got whisper context");

    RZ_DEBUG(WHISPER_CPP_LOG_TARGET, "Creating whisper state");
    {
        GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        model->state_ = whisper_init_state(context);
    }
    // Returning here destroys the model, whose destructor frees the context alone as state_ is
    // still null. The work section has ended by then, so the teardown section is not opened inside
    // it.
    if (model->state_ == nullptr) {
        ErrorStack error = ErrorStack::create(WhisperError(WhisperError::Kind::StateInitFailed));
        RZ_ERROR(WHISPER_CPP_LOG_TARGET, "State error: {}", error.debug_string());
        return std::unexpected(std::move(error));
    }
    RZ_DEBUG(WHISPER_CPP_LOG_TARGET, "Whisper state created");
    return model;
}

WhisperModel::~WhisperModel() {
    // Declared first so that it covers both frees. The context was created without a state of its
    // own, so whisper_free would not release state_; it is freed separately, before its context.
    GgmlTeardownSection teardown;
    if (state_ != nullptr) {
        whisper_free_state(state_);
    }
    whisper_free(context_);
}

}  // namespace razuvod::engine
