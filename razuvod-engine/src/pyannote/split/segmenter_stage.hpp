#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_group.hpp"
#include "audio/data.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "pyannote/annotation.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

// Held audio shorter than this is dropped at a window end without open speech, after a window
// without speech and at the end of the stream.
inline constexpr float MIN_SEND_SECS = 1.2F;

// The cutting logic of the voice-activity segmenter, one input item at a time: each 10-second
// window goes through the segmentation model; the speech of each local speaker's runs is
// copied into a held buffer, which becomes a TranscriptAudioGroup on a speaker change, at the
// last closed segment of a window once it is longer than the threshold, past 80 s, and at
// window and stream ends. Speech running into a window's end stays held for the next window.
class SegmenterStage {
  public:
    // Groups are stamped with `clock`'s instant when they are cut; it must outlive the stage.
    SegmenterStage(pyannote::SharedSegmentationModel model,
                   std::shared_ptr<const std::atomic<float>> threshold, AudioSpec spec,
                   const rt::Clock& clock = rt::real_clock());

    // One item of the duration-buffering stage: a window, or nothing after an input pause.
    // Returns the groups it completes, in order.
    Result<std::vector<TranscriptAudioGroup>> handle(
        std::optional<AudioWithGlobalTimeConverter> item);

    // End of the input: the held speech as one group (key 0) when it is long enough.
    Result<std::optional<TranscriptAudioGroup>> finish();

    // Seconds of audio held for the next window.
    Result<std::chrono::nanoseconds> held_duration() const { return held_.queue.duration(); }

  private:
    Result<void> handle_window(AudioWithGlobalTimeConverter window);
    Result<void> handle_segment(const AudioWithGlobalTimeConverter& window, float window_secs,
                                const pyannote::Track& track, std::size_t index, std::size_t count,
                                bool ends_open);
    Result<pyannote::Annotation> detect(const AudioWithGlobalTimeConverter& window) const;

    // Flushes at a window end without open speech ("Drop tail segment at window boundary")
    // and after silence ("Drop (no speaker)").
    Result<void> flush_if_long_enough(const char* drop_message);
    Result<float> held_seconds() const;
    Result<void> emit(std::uint64_t group_key);
    Result<TranscriptAudioGroup> take_held(std::uint64_t group_key);
    void drop_held();

    std::uint64_t counter_key();
    std::uint64_t run_key(const std::string& label);

    pyannote::SharedSegmentationModel model_;
    std::shared_ptr<const std::atomic<float>> threshold_;
    AudioSpec spec_;
    const rt::Clock* clock_;

    AudioWithGlobalTimeConverter held_;
    std::optional<std::string> held_label_;
    bool held_run_open_ = false;

    std::vector<TranscriptAudioGroup> batch_;
    std::uint64_t group_counter_ = 0;
    std::map<std::string, std::uint64_t> run_keys_;
};

}  // namespace razuvod::engine
