#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pyannote/speaker_diarization.hpp"

namespace razuvod::engine::testing {

// One segment the scripted model reports: seconds from the window's start and a label.
struct ScriptedSegment {
    float start;
    float end;
    std::string label;
};

// What the scripted model answers, one list per detection call (no speech once it runs out),
// and the sample counts it was given.
struct Script {
    std::deque<std::vector<ScriptedSegment>> windows;
    std::vector<std::size_t> seen_samples;
};

// A segmentation model that answers from a script, so tests decide what each window holds.
class ScriptedModel final : public pyannote::VoiceActivityModel {
  public:
    explicit ScriptedModel(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<pyannote::Annotation, pyannote::PyannoteAudioError>
    voice_activity_detection_with_label(std::span<const float> samples) override {
        script_->seen_samples.push_back(samples.size());
        pyannote::Annotation annotation = pyannote::Annotation::create("uri", std::nullopt);
        if (!script_->windows.empty()) {
            for (const ScriptedSegment& segment : script_->windows.front()) {
                annotation.add(segment.start, segment.end, "1", segment.label);
            }
            script_->windows.pop_front();
        }
        return annotation;
    }

  private:
    std::shared_ptr<Script> script_;
};

}  // namespace razuvod::engine::testing
