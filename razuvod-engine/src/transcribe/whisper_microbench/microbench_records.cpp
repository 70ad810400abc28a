/*
 * Builds the benchmark's result records and turns errors into text and text into outcomes. A
 * device's result comes from measured, which derives its speeds from the frame rate, or from
 * failed, which pairs the error with zero speeds and an infinite real-time factor. The wording of
 * messages matters: outcome_of recognises a cancellation only by its text, and the Cancelled
 * message matches because it contains "cancel".
 */
#include "transcribe/whisper_microbench/microbench_records.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <ggml.h>

namespace razuvod::engine {

WhisperMicrobenchProfile WhisperMicrobenchProfile::small_like() {
    // The values follow the field order: d_model 768, n_ff 3072, 12 layers and 500 frames, which
    // is 10 s of audio at 20 ms each.
    return WhisperMicrobenchProfile{"whisper-small-like", 768, 3072, 12, 500};
}

std::string to_debug_string(const WhisperMicrobenchProfile& profile) {
    return fmt::format(
        "WhisperMicrobenchProfile {{ name: \"{}\", d_model: {}, n_ff: {}, n_layers: {}, seq_len: "
        "{} }}",
        profile.name, profile.d_model, profile.n_ff, profile.n_layers, profile.seq_len);
}

WhisperMicrobenchDeviceResult WhisperMicrobenchDeviceResult::measured(
    WhisperMicrobenchDevice device, WhisperMicrobenchProfile profile, float frames_per_sec,
    std::uint64_t elapsed_ms) {
    // At 1000 frames per second this is 20 s of audio per second, hence a real-time factor of
    // 0.05.
    const float audio_equiv = frames_per_sec * 0.02f;
    // Zero, subnormal, infinite and NaN speeds fail the isnormal test and give +infinity, so an
    // unusable measurement never looks fast.
    const float rtf = std::isnormal(audio_equiv) && audio_equiv > 0.0f
                          ? 1.0f / audio_equiv
                          : std::numeric_limits<float>::infinity();
    return WhisperMicrobenchDeviceResult{
        std::move(device), std::move(profile), std::nullopt, elapsed_ms,
        frames_per_sec,    audio_equiv,        rtf};
}

WhisperMicrobenchDeviceResult WhisperMicrobenchDeviceResult::failed(
    WhisperMicrobenchDevice device, WhisperMicrobenchProfile profile, std::string error) {
    return WhisperMicrobenchDeviceResult{std::move(device),
                                         std::move(profile),
                                         std::move(error),
                                         0,
                                         0.0f,
                                         0.0f,
                                         std::numeric_limits<float>::infinity()};
}

std::string WhisperMicrobenchError::text() const {
    switch (kind) {
        case Kind::DeviceInitFailed:
            return "ggml_backend_dev_init returned NULL";
        case Kind::NoDefaultBufferType:
            return "ggml_backend_get_default_buffer_type returned NULL";
        case Kind::ContextInitFailed:
            return "ggml_init returned NULL";
        case Kind::TensorFailed:
            return fmt::format("ggml_new_tensor_2d({}) failed", detail);
        case Kind::MulMatFailed:
            return "ggml_mul_mat failed";
        case Kind::GraphFailed:
            return "ggml_new_graph failed";
        case Kind::AllocatorFailed:
            return "ggml_gallocr_new failed";
        case Kind::GraphAllocFailed:
            return "ggml_gallocr_alloc_graph failed";
        case Kind::ComputeFailed:
            return fmt::format("{} compute failed ({}): {}", detail, status, status_text);
        case Kind::Cancelled:
            return "Microbench cancelled due to real work priority";
    }
    // Reached only if kind holds a value outside the enumeration.
    return {};
}

std::string ggml_status_text(int status) {
    switch (status) {
        // Only these four codes are cast to ggml_status and looked up; another code, such as 7, is
        // returned as "7".
        case GGML_STATUS_ALLOC_FAILED:
        case GGML_STATUS_FAILED:
        case GGML_STATUS_SUCCESS:
        case GGML_STATUS_ABORTED:
            if (const char* text = ggml_status_to_string(static_cast<ggml_status>(status))) {
                return text;
            }
            break;
        default:
            break;
    }
    return std::to_string(status);
}

BenchWatchState::Outcome outcome_of(const std::optional<std::string>& fatal_error) {
    if (!fatal_error) {
        return BenchWatchState::Outcome::Completed;
    }
    std::string lower = *fatal_error;
    for (char& c : lower) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which the bytes of Japanese text can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The Japanese word is sought in the untouched text, as lower-casing byte by byte could alter
    // multi-byte characters in some locales.
    if (fatal_error->find("中断") != std::string::npos ||
        lower.find("cancel") != std::string::npos) {
        return BenchWatchState::Outcome::Cancelled;
    }
    return BenchWatchState::Outcome::Failed;
}

}  // namespace razuvod::engine
