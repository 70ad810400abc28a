#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/chain/audio_chain.hpp"
#include "audio/data.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "audio/sample_unsized.hpp"
#include "audio/shared_flag.hpp"
#include "error_stack/result.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine {

// The input of a pipeline's recording line, behind the pipeline's lock: one send at a time.
struct RecordingLineInput {
    explicit RecordingLineInput(rt::Sender<AudioWithGlobalTime> input) : sender(std::move(input)) {}

    std::mutex mutex;
    rt::Sender<AudioWithGlobalTime> sender;
};

// The channels of a pipeline's recording writers, behind the pipeline's lock.
struct WriterChannels {
    std::mutex mutex;
    std::vector<rt::Sender<AudioWithGlobalTimeConverter>> senders;
};

// The item, time-out and end functions of a transcription line's stamping stage
// (map_with_timeout after buffer_sleep), with what they need of their pipeline.
struct ChainBufferAudio {
    // Sends the chunk to the pipeline's inner command loop and returns the reply: the chunk
    // stamped on both time lines. A failed send, a dropped reply or an error reply fails.
    std::function<Result<AudioWithGlobalTime>(AudioSampleUnsized)> stamp;
    // Sends the inner command that carries no audio; empty when the stage has no such sender.
    std::function<Result<void>()> send_no_audio;
    // The recording's echo canceller, when it has one.
    std::optional<Aec3Shared> echo_canceller;
    // The pipeline's audio-preprocessing switch.
    SharedFlag audio_preprocessing;
    // The input is a microphone (an input without a device record counts as one).
    bool microphone_input = true;
    // Receives a copy of every stamped chunk.
    std::shared_ptr<RecordingLineInput> recording;
    // The pipeline's number, for the log.
    std::uint64_t pipeline_number = 0;

    // Stamps the chunk, removes the echo from a microphone's chunk while preprocessing is on,
    // copies it into the recording line and passes it on.
    Result<std::optional<AudioWithGlobalTime>> on_item(AudioSampleUnsized sample) const;
    // Nothing arrived in time: the no-audio command.
    Result<void> on_timeout() const;
    // The input ended: the no-audio command, and "Audio stream lost: {}" once it was sent.
    Result<void> on_end() const;
};

// Appends the stamping stage: map_with_timeout with the three functions of `stage`.
AudioChain<AudioWithGlobalTime> chain_buffer_audio(AudioChain<AudioSampleUnsized> chain,
                                                   std::shared_ptr<const ChainBufferAudio> stage,
                                                   std::chrono::nanoseconds timeout);

// The recording line's consumer: a copy of the block to every writer channel in list order,
// waiting for room in each, under the writers' lock. A writer that has gone is the error.
Result<void> audio_save_chain(WriterChannels& writers, const AudioWithGlobalTimeConverter& block);

}  // namespace razuvod::engine
