/*
 * Turns samples into labelled speech runs by stacking them into chunks, running the network once
 * over the whole batch and decoding its output, and puts a model beside the mutex that its users
 * share.
 */
#include "pyannote/speaker_diarization.hpp"

#include <utility>

#include "error_stack/result.hpp"
#include "pyannote/powerset.hpp"

namespace razuvod::engine::pyannote {

std::expected<Annotation, PyannoteAudioError>
SpeakerDiarizationWithNoOverlapped::voice_activity_detection_with_label(
    std::span<const float> samples) {
    const Array3 chunks = stack_chunks(samples);
    // No chunks means no network run.
    if (chunks.shape[0] == 0) {
        return Annotation::create("uri", std::nullopt);
    }
    return annotate_powerset(RZ_TRY(model.forward_static_axis(chunks)));
}

SharedSegmentationModel share_segmentation_model(std::unique_ptr<VoiceActivityModel> model) {
    auto holder = std::make_shared<SegmentationModelHolder>();
    holder->model = std::move(model);
    return holder;
}

}  // namespace razuvod::engine::pyannote
