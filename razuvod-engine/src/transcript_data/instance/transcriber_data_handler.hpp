#pragma once

#include <cstdint>
#include <span>

#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_data.hpp"

namespace razuvod::engine {

// Told of every transcription a session stores, after it is committed. Called from the
// session's thread; implementations must be usable from any thread.
class TranscriberDataHandler {
  public:
    virtual ~TranscriberDataHandler() = default;

    // The session's transcription count, the stored record (with its id and speakers) and the
    // earlier transcriptions whose speaker the store changed.
    virtual Result<void> handle(std::int64_t transcription_count, const TranscriptDataV1& data,
                                std::span<const std::int64_t> changed_transcript_ids) = 0;
};

}  // namespace razuvod::engine
