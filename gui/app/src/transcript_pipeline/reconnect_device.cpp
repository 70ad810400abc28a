/*
 * Moves a device from the reconnect list to a pipeline in a way that can be undone. take() removes
 * the entry and puts its capture stream under shared ownership; share() then builds devices that
 * each own the stream through a forwarding wrapper. assign_to() sends one of these to the pipeline
 * and, on failure, put_back() places another in the list. The list must outlive the taken device
 * and stay unchanged until then, as only a pointer and an index are kept.
 */
#include "transcript_pipeline/reconnect_device.hpp"

#include <utility>

#include "error/error.hpp"
#include "services/event_loop/audio_pipeline.hpp"

namespace razuvod::app {
namespace {

using engine::AudioStreamDevice;

// One owner of a capture stream that others own as well; forwards every operation.
class SharedStreamDevice final : public AudioStreamDevice {
  public:
    explicit SharedStreamDevice(std::shared_ptr<AudioStreamDevice> stream)
        : stream_(std::move(stream)) {}

    // Lets shared_stream() reach the stream inside the wrapper.
    const std::shared_ptr<AudioStreamDevice>& stream() const { return stream_; }

    Result<void> capture(engine::AudioSender audio_sender,
                         engine::AudioErrorSender error_sender) override {
        return stream_->capture(std::move(audio_sender), std::move(error_sender));
    }
    Result<void> stop_capture() override { return stream_->stop_capture(); }
    Result<void> restart_capture() override { return stream_->restart_capture(); }
    Result<void> pause_capture() override { return stream_->pause_capture(); }
    Result<std::pair<std::optional<engine::AudioSender>, std::optional<engine::AudioErrorSender>>>
    take_sender() override {
        return stream_->take_sender();
    }

  private:
    std::shared_ptr<AudioStreamDevice> stream_;
};

// The stream of a device, unwrapped when it is shared already (a device put back earlier).
std::shared_ptr<AudioStreamDevice> shared_stream(std::unique_ptr<AudioStreamDevice> stream) {
    // Without this unwrapping each failed assignment would add one more forwarding layer around
    // the stream. A null stream fails the cast and comes out as an empty shared pointer.
    if (const auto* shared = dynamic_cast<const SharedStreamDevice*>(stream.get())) {
        return shared->stream();
    }
    return stream;
}

}  // namespace

TakenReconnectDevice::TakenReconnectDevice(std::vector<engine::AudioDevice>& candidates,
                                           std::size_t index, engine::AudioDevice device)
    : candidates_(&candidates),
      index_(index),
      stream_(shared_stream(std::move(device.device))),
      device_(std::move(device)) {}

Result<TakenReconnectDevice> TakenReconnectDevice::take(
    std::vector<engine::AudioDevice>& candidates, std::size_t index, Location where) {
    if (index >= candidates.size()) {
        return fail(Error::out_of_range(index, candidates.size()), where);
    }
    engine::AudioDevice chosen = std::move(candidates[index]);
    // For the last entry there is nothing to move, and the check avoids moving an entry onto
    // itself. Taking index 1 from A, B, C, D leaves A, D, C.
    if (index + 1 != candidates.size()) {
        candidates[index] = std::move(candidates.back());
    }
    candidates.pop_back();
    return TakenReconnectDevice(candidates, index, std::move(chosen));
}

// Copies the description and adds an owner, leaving this object intact, so it can be called again.
// A device without a stream stays without one.
engine::AudioDevice TakenReconnectDevice::share() const {
    return engine::AudioDevice{
        .name = device_.name,
        .spec = device_.spec,
        .device = stream_ ? std::make_unique<SharedStreamDevice>(stream_) : nullptr,
        .is_default = device_.is_default,
        .device_type = device_.device_type};
}

Result<void> TakenReconnectDevice::assign_to(
    const engine::TranscriptAudioPipelineEventSender& pipeline, Location where) && {
    if (Result<void> assigned = engine::assign_new_device(pipeline, share()); !assigned) {
        std::move(*this).put_back();
        return std::unexpected(std::move(assigned.error()).add_caller(where));
    }
    return {};
}

void TakenReconnectDevice::put_back() && {
    std::vector<engine::AudioDevice>& candidates = *candidates_;
    // Undoes the move made by take(): with A, D, C and index 1, D goes back to the end and B into
    // slot 1, giving A, B, C, D. If the last entry was taken, the index equals the size and
    // appending is enough.
    if (index_ < candidates.size()) {
        candidates.push_back(std::move(candidates[index_]));
        candidates[index_] = share();
    } else {
        candidates.push_back(share());
    }
}

}  // namespace razuvod::app
