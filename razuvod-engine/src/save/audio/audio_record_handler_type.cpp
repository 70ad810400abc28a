/*
 * Picks the recording handler for an encoder and forwards start and finalize to whichever one the
 * variant holds. The calls are resolved per alternative at compile time, so a handler type added
 * to the variant needs both methods with compatible results.
 */
#include "save/audio/audio_record_handler_type.hpp"

namespace razuvod::engine {

Result<AudioRecordHandlerType> AudioRecordHandlerType::create(std::filesystem::path path,
                                                              AudioSpec spec,
                                                              AudioEncoder encoder) {
    switch (encoder) {
        case AudioEncoder::Wav:
            return AudioRecordHandlerType(WavAudioRecordHandler(std::move(path), spec));
        case AudioEncoder::Ogg:
            return AudioRecordHandlerType(OggAudioRecordHandler(std::move(path), spec));
        case AudioEncoder::M4a:
            break;
    }
    // M4a lands here, and so would a value outside the enumerators; no path in this function
    // returns an error.
    return AudioRecordHandlerType(AACMacOSAudioRecordHandler(std::move(path), spec));
}

Result<AudioRecordTask> AudioRecordHandlerType::start_record(AudioRecordReceiver receiver) {
    return std::visit(
        [&](auto& handler) -> Result<AudioRecordTask> {
            return RZ_TRY(handler.start_record(std::move(receiver)));
        },
        handler_);
}

Result<void> AudioRecordHandlerType::finalize() {
    return std::visit(
        [](auto& handler) -> Result<void> {
            RZ_TRY(handler.finalize());
            return {};
        },
        handler_);
}

}  // namespace razuvod::engine
