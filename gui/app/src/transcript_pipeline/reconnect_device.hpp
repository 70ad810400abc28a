#pragma once

// A device taken out of the reconnect list for one assignment to a capture pipeline.

#include <cstddef>
#include <memory>
#include <source_location>
#include <vector>

#include "engine/event_loop/audio_pipeline_event.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"

namespace razuvod::app {

// The pipeline is handed the device through a second owner of its capture stream, so that a
// device the pipeline does not take can go back to its place in the list. Dropped without
// either, the device is released.
class TakenReconnectDevice {
  public:
    // Takes the entry at `index` out of `candidates` (the last entry moves into its place).
    // Past the list: OutOfRange (index, length), and the list stays as it was.
    static Result<TakenReconnectDevice> take(std::vector<engine::AudioDevice>& candidates,
                                             std::size_t index,
                                             Location where = std::source_location::current());

    // Hands the device to the pipeline and waits for its answer; when the request cannot be
    // sent or the pipeline answers an error, the device goes back and the error is returned.
    Result<void> assign_to(const engine::TranscriptAudioPipelineEventSender& pipeline,
                           Location where = std::source_location::current()) &&;

    // Returns the device to its place; the entry that had moved there returns to the end.
    void put_back() &&;

  private:
    TakenReconnectDevice(std::vector<engine::AudioDevice>& candidates, std::size_t index,
                         engine::AudioDevice device);

    // The device with a new owner of the shared capture stream.
    engine::AudioDevice share() const;

    std::vector<engine::AudioDevice>* candidates_;
    std::size_t index_;
    // Declared before `device_`, which gives its stream up to it.
    std::shared_ptr<engine::AudioStreamDevice> stream_;
    // The device's description; its stream is held by `stream_`.
    engine::AudioDevice device_;
};

}  // namespace razuvod::app
