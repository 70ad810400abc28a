#pragma once

// ggml's CPU device as a device description, for the micro-benchmark tests: the benchmarks
// measure GPUs only, their tests measure this device.

#include <gtest/gtest.h>

#include "ggml/device.hpp"
#include "ggml_util/ggml_device_info.hpp"

namespace razuvod::test_support {

inline engine::GGMLDeviceInfo ggml_cpu_device() {
    for (const ggml::GGMLDevice& device : ggml::list_devices()) {
        if (device.device_type == ggml::GGMLDeviceType::Cpu) {
            return engine::GGMLDeviceInfo{
                device.description, device.backend, device.device_type, 0, 0, device.index};
        }
    }
    ADD_FAILURE() << "ggml lists no CPU device";
    return {};
}

}  // namespace razuvod::test_support
