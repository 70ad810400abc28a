/*
 * Builds socket names on one shared prefix; random ids keep clients and streams apart, and a log
 * name is its service name with a suffix, so it can be derived again from that name.
 */
#include "llm/process/client/service_name.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "llm/provider/llama_cpp/random_uuid.hpp"

namespace razuvod::engine::llm::process {

static_assert(SERVICE_NAME_PREFIX.size() == 19);

std::string build_service_name() {
    return fmt::format("{}-pid{}-{}", SERVICE_NAME_PREFIX, ::getpid(), random_uuid_text());
}

std::string build_log_service_name(std::string_view service_name) {
    return fmt::format("{}-log", service_name);
}

std::string build_cancel_service_name() {
    return fmt::format("{}-stream-cancel-{}", SERVICE_NAME_PREFIX, random_uuid_text());
}

}  // namespace razuvod::engine::llm::process
