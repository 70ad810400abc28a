#pragma once

#include <string>
#include <string_view>

// The worker's own service name, which names its request socket.
namespace razuvod::engine::llm::process {

// The fixed 19-byte name of this product's worker services, restored from the scrambled form
// it is kept in, so it does not stand in the binary as plain text.
std::string built_in_service_name();

// RAZUVOD_LLM_PROCESS_SERVICE_NAME exactly as set (untrimmed) when it is UTF-8 and not blank;
// the built-in name otherwise.
std::string service_name();

// Whether a service name read from the environment is empty or ASCII white space only.
inline bool is_blank_service_name(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace razuvod::engine::llm::process
