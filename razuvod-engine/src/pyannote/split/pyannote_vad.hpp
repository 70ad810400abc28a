#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "audio/audio_group.hpp"
#include "audio/chain/audio_chain.hpp"
#include "audio/data.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "pyannote/speaker_diarization.hpp"

namespace razuvod::engine {

// The voice-activity segmenter of a device's pipeline: a chain stage that gathers the audio
// into 10-second windows, cuts each window's speech with the shared segmentation model and
// sends lists of TranscriptAudioGroup, one group per run of one local speaker. Its
// segment-length threshold follows the transcriber's speed and the LLM backlog.
class PyannoteVAD {
  public:
    using Duration = std::chrono::nanoseconds;

    // Both thresholds start at 2 s. Always succeeds.
    static Result<PyannoteVAD> create(pyannote::SharedSegmentationModel model, AudioSpec spec);

    // Appends the 10-second gathering stage (1 s idle flush, backlog reported) and the
    // segmenting stage, whose held duration joins the chain's backlog reports. The segmenter
    // stays usable for change_threshold.
    AudioChain<std::vector<TranscriptAudioGroup>> chain(
        AudioChain<AudioWithGlobalTime> chain) const;

    // Adapts the threshold to the last transcription (its audio length, then the time it took)
    // and raises it to the floor the LLM backlog sets: 2, 10, 16 s for 0, 1, 2 waiting
    // requests, 23 s for 3 or more. The running stage reads it at its next segment.
    Result<void> change_threshold(std::pair<Duration, Duration> timing,
                                  std::size_t llm_waiting_count);

    // Drops the segmenter; a running stage goes on until its input ends.
    Result<void> finalize() &&;

    float adaptive_threshold() const noexcept { return adaptive_threshold_; }
    float effective_threshold() const noexcept { return effective_threshold_->load(); }

  private:
    PyannoteVAD(pyannote::SharedSegmentationModel model, AudioSpec spec);

    pyannote::SharedSegmentationModel model_;
    // The format the stage expects.
    AudioSpec spec_;
    std::shared_ptr<std::atomic<float>> effective_threshold_;
    float adaptive_threshold_;
};

}  // namespace razuvod::engine
