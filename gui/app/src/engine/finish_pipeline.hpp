#pragma once

#include <source_location>

#include "engine/event_loop/audio_pipeline.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app {

// Asks a capture pipeline's loop to finish and waits for it; a loop that has ended already, or
// that ends without replying, counts as finished.
Result<void> finish_pipeline(const engine::TranscriptAudioPipelineEventSender& pipeline,
                             Location where = std::source_location::current());

}  // namespace razuvod::app
