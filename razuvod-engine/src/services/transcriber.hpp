#pragma once

#include <functional>

#include "error_stack/result.hpp"
#include "services/transcriber_event.hpp"
#include "services/transcription.hpp"

namespace razuvod::engine {

// A speech recogniser back-end. The transcriber front owns exactly one and calls it in this
// order: set_event_listener, load, any number of transcribe calls (one at a time), unload;
// then it drops the back-end.
class Transcriber {
  public:
    // Called on each status change of the back-end, from any thread.
    using EventListener = std::function<void(transcribe::TranscriberEvent)>;

    virtual ~Transcriber() = default;

    // Replaces any earlier listener.
    virtual Result<void> set_event_listener(EventListener listener) = 0;

    // Loads the model (files, sessions, contexts) so that transcribe can run; may block for a
    // long time. Back-ends report Ready once loaded; no status is reported on failure.
    virtual Result<void> load() = 0;

    // Recognises one piece of audio. May run its heavy work on the blocking pool and wait.
    virtual Result<TranscriptionResult> transcribe(TranscribeData data) = 0;

    // Releases the model and reports Finished. With nothing loaded it succeeds.
    virtual Result<void> unload() = 0;
};

}  // namespace razuvod::engine
