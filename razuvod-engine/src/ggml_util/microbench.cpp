/*
 * Holds the parts of a micro-benchmark run that need no open backend: choosing the GPUs from
 * ggml's device list, wording a failed measurement, and turning a final error text back into an
 * outcome. The last two are tied together, because the outcome is found by searching the text for
 * a cancellation word, which the message for Cancelled has to contain.
 */
#include "ggml_util/microbench.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <ggml.h>

#include "ggml/device.hpp"

namespace razuvod::engine {

std::vector<GGMLDeviceInfo> microbench_gpu_devices() {
    std::vector<GGMLDeviceInfo> kept;
    for (const ggml::GGMLDevice& device : ggml::list_devices()) {
        if (device.device_type != ggml::GGMLDeviceType::DiscreteGpu &&
            device.device_type != ggml::GGMLDeviceType::IntegratedGpu) {
            continue;
        }
        // Counted before the push, so only earlier devices are included: of two identical cards
        // the first gets 0 and the second 1. The position taken from kept.size() relies on the
        // same order.
        const auto same_name = std::count_if(kept.begin(), kept.end(), [&](const auto& earlier) {
            return earlier.name == device.description && earlier.backend == device.backend;
        });
        kept.push_back(GGMLDeviceInfo{device.description, device.backend, device.device_type,
                                      static_cast<std::uint64_t>(same_name), kept.size(),
                                      device.index});
    }
    return kept;
}

std::string MicrobenchError::text() const {
    switch (kind) {
        case Kind::DeviceInitFailed:
            return "ggml_backend_dev_init returned NULL";
        case Kind::BufferTypeMissing:
            return "ggml_backend_get_default_buffer_type returned NULL";
        case Kind::InitFailed:
            return "ggml_init returned NULL";
        case Kind::NewTensorFailed:
            return fmt::format("ggml_new_tensor_2d({}) failed", detail);
        case Kind::MulMatFailed:
            return "ggml_mul_mat failed";
        case Kind::NewGraphFailed:
            return "ggml_new_graph failed";
        case Kind::GallocrNewFailed:
            return "ggml_gallocr_new failed";
        case Kind::GallocrAllocFailed:
            return "ggml_gallocr_alloc_graph failed";
        case Kind::ComputeFailed:
            return fmt::format("{} compute failed ({}): {}", detail, status, status_text);
        case Kind::Cancelled:
            return "Microbench cancelled due to real work priority";
    }
    return {};
}

BenchWatchState::Outcome outcome_of(const std::optional<std::string>& fatal_error) {
    if (!fatal_error) {
        return BenchWatchState::Outcome::Completed;
    }
    std::string lower = *fatal_error;
    for (char& c : lower) {
        // std::tolower is undefined for negative values other than EOF, and bytes of UTF-8 text
        // are negative where char is signed, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (fatal_error->find("中断") != std::string::npos ||
        lower.find("cancel") != std::string::npos) {
        return BenchWatchState::Outcome::Cancelled;
    }
    return BenchWatchState::Outcome::Failed;
}

std::string ggml_status_text(int status) {
    switch (status) {
        // Only these codes are cast to the enumeration; another number, say 7, skips ggml and
        // comes back as "7".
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

}  // namespace razuvod::engine
