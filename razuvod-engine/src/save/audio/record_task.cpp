/*
 * Passes on only the sample of each received item; a failed decomposition or write returns at
 * once, leaving later items unread.
 */
#include "save/audio/record_task.hpp"

namespace razuvod::engine {

Result<void> record_until_closed(
    AudioRecordReceiver& receiver,
    const std::function<Result<void>(const AudioSampleUnsized&)>& write) {
    while (auto item = receiver.recv()) {
        AudioWithGlobalTimeConverter::Parts parts = RZ_TRY(std::move(*item).decompose());
        RZ_TRY(write(parts.sample));
    }
    return {};
}

}  // namespace razuvod::engine
