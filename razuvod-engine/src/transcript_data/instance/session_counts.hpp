#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

class TranscriptInstance;

// What a session's history row counts of its database: its speakers, segments and input
// devices, and the names of the speakers that are not auto-generated.
struct SessionCounts {
    std::uint64_t speaker_count = 0;
    std::int64_t segment_count = 0;
    std::uint64_t device_count = 0;
    std::vector<std::string> participants{};

    bool operator==(const SessionCounts&) const = default;
};

// Counts them in the session's database.
Result<SessionCounts> count_session(TranscriptInstance& instance,
                                    Location where = std::source_location::current());

}  // namespace razuvod::engine
