#pragma once

#include "audio/sample_unsized.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// One audio output of a recording: chunks in, a complete file after finalize.
class AudioRecordWriter {
  public:
    virtual ~AudioRecordWriter() = default;
    virtual Result<void> write(const AudioSampleUnsized& chunk) = 0;
    // Completes the file. Safe to call again; later calls do nothing.
    virtual Result<void> finalize() = 0;
};

}  // namespace razuvod::engine
