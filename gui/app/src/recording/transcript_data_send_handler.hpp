#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "commands/app_handle.hpp"
#include "engine/slot_key.hpp"
#include "transcript_data/instance/transcriber_data_handler.hpp"

namespace razuvod::app {

// Forwards each transcription a transcript instance stores to the front-end as a
// "transcript-data-event". It only emits, taking no lock of the recording handle, so the
// instance never waits for a command that holds it.
class TranscriptDataSendHandler final : public engine::TranscriberDataHandler {
  public:
    TranscriptDataSendHandler(AppHandle app, engine::TranscriptInstanceKey key)
        : app_(std::move(app)), key_(key) {}

    // A failed emission is returned to the instance, which logs it; nothing is retried.
    Result<void> handle(std::int64_t transcription_count, const engine::TranscriptDataV1& data,
                        std::span<const std::int64_t> changed_transcript_ids) override;

  private:
    AppHandle app_;
    engine::TranscriptInstanceKey key_;
};

}  // namespace razuvod::app
