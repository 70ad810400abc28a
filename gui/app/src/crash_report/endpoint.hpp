#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::app::crash_report {

// Where reports go: the envelope address of a project and the key that authorises sending.
struct Endpoint {
    std::string envelope_url;  // "{scheme}://{host}[:{port}][/{path}]/api/{project}/envelope/"
    std::string public_key;
};

// Reads an endpoint written "{http|https}://{key}[:{secret}]@{host}[:{port}][/{path}]/{project}".
// The error never repeats the text, which holds the key.
Result<Endpoint> parse_endpoint(std::string_view text,
                                Location where = std::source_location::current());

// The endpoint this build reports to, turned back from the protected form it is kept in;
// empty when the build has none (no reporting).
std::string configured_endpoint();

}  // namespace razuvod::app::crash_report
