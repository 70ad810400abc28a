/*
 * Packs a stored transcription, its instance's key and the changed ids into one event and emits it
 * to the front-end, passing a failed emission back to the caller.
 */
#include "recording/transcript_data_send_handler.hpp"

#include "events/transcript_events.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app {

Result<void> TranscriptDataSendHandler::handle(
    std::int64_t transcription_count, const engine::TranscriptDataV1& data,
    std::span<const std::int64_t> changed_transcript_ids) {
    // The count arrives signed and is sent as a size_t, so it must not be negative.
    RZ_TRY(events::emit(app_, events::TranscriptDataEvent{
                                  .length = static_cast<std::size_t>(transcription_count),
                                  .key = engine::TranscriptInstanceKeyView::from_key(key_),
                                  .data = data,
                                  .changed_transcript_ids = {changed_transcript_ids.begin(),
                                                             changed_transcript_ids.end()}}));
    return {};
}

}  // namespace razuvod::app
