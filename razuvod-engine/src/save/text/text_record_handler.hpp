#pragma once

#include <vector>

#include "error_stack/result.hpp"
#include "transcript_data/data/transcription_output.hpp"

namespace razuvod::engine {

// A transcript writer of a recording: initialized when the output is set up, given every list
// of transcriptions as it arrives, finalized when the recording ends.
class TextRecordHandler {
  public:
    virtual ~TextRecordHandler() = default;
    virtual Result<void> initialize() = 0;
    virtual Result<void> record(const std::vector<TranscriptionOutput>& outputs) = 0;
    virtual Result<void> finalize() = 0;
};

}  // namespace razuvod::engine
