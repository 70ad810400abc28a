/*
 * Builds names around the process id or a fresh random UUID, so repeated calls give different
 * names; the log name depends on its service name alone, so relay and worker derive the same one.
 */
#include "llm/process/client/client_service_names.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "llm/process/service_name.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::engine::llm::process {

std::string build_service_name() {
    return fmt::format("{}-pid{}-{}", built_in_service_name(), ::getpid(), random_uuid_text());
}

std::string build_log_service_name(std::string_view service_name) {
    return fmt::format("{}-log", service_name);
}

std::string build_cancel_service_name() {
    return fmt::format("{}-stream-cancel-{}", built_in_service_name(), random_uuid_text());
}

}  // namespace razuvod::engine::llm::process
