#pragma once

#include <string>

#include "crash_report/endpoint.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app::crash_report {

// The client's name and version in the authorisation header, "razuvod/1.4.0".
std::string client_name();

// Posts one envelope to the endpoint with libcurl and waits for the answer: an error for a
// failed transfer or a status outside 200–299. A transfer ends after 30 seconds at most.
Result<void> post_envelope(const Endpoint& endpoint, const std::string& envelope,
                           Location where = std::source_location::current());

}  // namespace razuvod::app::crash_report
