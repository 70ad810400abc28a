#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "pyannote/annotation.hpp"
#include "pyannote/model.hpp"
#include "pyannote/pyannote_error.hpp"
#include "wespeaker/speaker_engine.hpp"

namespace razuvod::engine::pyannote {

// What the voice-activity segmenter needs of a segmentation model: labelled speech runs of
// 16 kHz mono samples, in seconds from the first sample.
class VoiceActivityModel {
  public:
    virtual ~VoiceActivityModel() = default;
    virtual std::expected<Annotation, PyannoteAudioError> voice_activity_detection_with_label(
        std::span<const float> samples) = 0;
};

// The segmentation network with the speaker-embedding engine of the recording set-up beside it.
class SpeakerDiarizationWithNoOverlapped final : public VoiceActivityModel {
  public:
    SpeakerDiarizationWithNoOverlapped(Model model, std::optional<SpeakerEngine> speaker_engine)
        : model(std::move(model)), speaker_engine(std::move(speaker_engine)) {}

    // All 10-second chunks in one run of the network; an empty annotation, without running
    // it, for no samples. A speaker active at the end runs to the end of the padded last chunk.
    std::expected<Annotation, PyannoteAudioError> voice_activity_detection_with_label(
        std::span<const float> samples) override;

    Model model;
    // Kept for the recording's speaker features; detection does not use it.
    std::optional<SpeakerEngine> speaker_engine;
};

// The segmentation model shared by the pipelines of a session; one detection at a time.
struct SegmentationModelHolder {
    std::mutex lock;
    std::unique_ptr<VoiceActivityModel> model;
};
using SharedSegmentationModel = std::shared_ptr<SegmentationModelHolder>;

SharedSegmentationModel share_segmentation_model(std::unique_ptr<VoiceActivityModel> model);

}  // namespace razuvod::engine::pyannote
