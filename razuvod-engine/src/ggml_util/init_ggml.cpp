/*
 * Sets up the log routing before asking ggml for its devices, so that messages from the
 * enumeration can take that route too, then logs the whole list as one entry.
 */
#include "ggml_util/init_ggml.hpp"

#include <fmt/format.h>

#include "ggml/log_routing.hpp"
#include "log/log.hpp"

namespace razuvod::engine {

void init_ggml() {
    ggml::register_tracing_log();
    const std::vector<ggml::GGMLDevice> devices = ggml::list_devices();
    RZ_INFO("razuvod_engine::ggml_util", "{}", device_list_log_text(devices));
}

std::string device_list_log_text(std::span<const ggml::GGMLDevice> devices) {
    std::string text = "ggml devices:";
    for (const ggml::GGMLDevice& device : devices) {
        // The newline leads each entry, so an empty list gives just the heading.
        text +=
            fmt::format("\n  {}:{}:{}:{}", device.description, ggml::backend_name(device.backend),
                        ggml::device_type_name(device.device_type), device.device_id.value_or(""));
    }
    return text;
}

}  // namespace razuvod::engine
