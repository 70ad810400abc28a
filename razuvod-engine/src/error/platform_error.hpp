#pragma once

#include <cstdint>
#include <string>

namespace razuvod::engine {

// An error of the platform's audio layer described by a domain and a code; carried by
// EngineError::StartStream.
struct PlatformErrorRecord {
    std::string domain{};
    std::int64_t code = 0;

    bool operator==(const PlatformErrorRecord&) const = default;
};

// NSError { domain: "...", code: -50 }; the name is the one the front-end's logs know.
void write_debug(std::string& out, const PlatformErrorRecord& record);

}  // namespace razuvod::engine
