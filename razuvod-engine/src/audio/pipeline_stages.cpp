/*
 * Feeds one stamped stream of audio to two consumers. A chunk is stamped, cleaned of echo where
 * that applies, copied into the recording line and then returned to the transcription chain. On
 * the recording side, audio_save_chain later hands finished blocks to the writers.
 */
#include "audio/pipeline_stages.hpp"

#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {
namespace {
constexpr std::string_view LOG_TARGET = "razuvod_engine::audio::pipeline_stages";
}

Result<std::optional<AudioWithGlobalTime>> ChainBufferAudio::on_item(
    AudioSampleUnsized sample) const {
    AudioWithGlobalTime chunk = RZ_TRY(stamp(std::move(sample)));
    // This runs before the send, so the recording and the transcription get the same cleaned
    // audio.
    if (echo_canceller && microphone_input && flag_on(audio_preprocessing)) {
        RZ_TRY(echo_canceller->process_capture_audio_in_place(chunk.sample, chunk.global_end));
    }
    {
        std::lock_guard lock(recording->mutex);
        RZ_TRY(to_error_stack(recording->sender.send(chunk)));
    }
    return chunk;
}

Result<void> ChainBufferAudio::on_timeout() const {
    if (!send_no_audio) {
        return {};
    }
    return add_caller(send_no_audio());
}

Result<void> ChainBufferAudio::on_end() const {
    if (!send_no_audio) {
        return {};
    }
    RZ_TRY(send_no_audio());
    RZ_DEBUG(LOG_TARGET, "Audio stream lost: {}", pipeline_number);
    return {};
}

AudioChain<AudioWithGlobalTime> chain_buffer_audio(AudioChain<AudioSampleUnsized> chain,
                                                   std::shared_ptr<const ChainBufferAudio> stage,
                                                   std::chrono::nanoseconds timeout) {
    // The three lambdas share ownership of the stage, which keeps it alive as long as the chain
    // holds them.
    return std::move(chain).map_with_timeout(
        timeout, [stage](AudioSampleUnsized sample) { return stage->on_item(std::move(sample)); },
        [stage] { return stage->on_timeout(); }, [stage] { return stage->on_end(); });
}

Result<void> audio_save_chain(WriterChannels& writers, const AudioWithGlobalTimeConverter& block) {
    std::lock_guard lock(writers.mutex);
    for (auto& sender : writers.senders) {
        // The first failed send ends the loop: earlier writers already have the block, later ones
        // do not get it.
        RZ_TRY(to_error_stack(sender.send(block)));
    }
    return {};
}

}  // namespace razuvod::engine
