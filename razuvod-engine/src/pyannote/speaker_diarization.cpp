#include "pyannote/speaker_diarization.hpp"

#include <utility>

#include "pyannote/powerset.hpp"

namespace razuvod::engine::pyannote {

std::expected<Annotation, PyannoteAudioError>
SpeakerDiarizationWithNoOverlapped::voice_activity_detection_with_label(
    std::span<const float> samples) {
    const Array3 chunks = stack_chunks(samples);
    if (chunks.shape[0] == 0) {
        return Annotation::create("uri", std::nullopt);
    }
    auto output = model.forward_static_axis(chunks);
    if (!output) {
        return std::unexpected(std::move(output).error());
    }
    return annotate_powerset(*output);
}

SharedSegmentationModel share_segmentation_model(std::unique_ptr<VoiceActivityModel> model) {
    auto holder = std::make_shared<SegmentationModelHolder>();
    holder->model = std::move(model);
    return holder;
}

}  // namespace razuvod::engine::pyannote
