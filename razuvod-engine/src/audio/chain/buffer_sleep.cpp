// The buffer_sleep stage: coalesces raw chunks and paces them.
#include <utility>

#include "audio/chain/audio_chain.hpp"
#include "audio/queue.hpp"
#include "log/log.hpp"

namespace razuvod::engine::detail {
namespace {

constexpr std::string_view BUFFER_SLEEP_LOG_TARGET = "razuvod_engine::audio::chain";

// Nothing stays queued between rounds: each round sends all it has gathered before it sleeps, so
// an end of input loses no audio. The first chunk leaves without delay, and only chunks that come
// during the pause are merged. With a pause of 20 ms and a 5 ms chunk every 5 ms, a round gathers
// about four.
Result<void> run_buffer_sleep(rt::Receiver<AudioSampleUnsized>& input,
                              rt::Sender<AudioSampleUnsized>& output, const rt::Clock& clock,
                              const AudioSpec& spec, const std::string& name,
                              std::chrono::nanoseconds pause) {
    RZ_DEBUG(BUFFER_SLEEP_LOG_TARGET, "Start buffer sleep: {}", name);
    AudioQueue queue(spec);
    for (;;) {
        // Blocks while idle, so a silent input costs no polling. A close during the pause also
        // ends the stage here, after the drain below has stopped.
        auto first = input.recv();
        if (!first) {
            RZ_DEBUG(BUFFER_SLEEP_LOG_TARGET, "End buffer sleep: {}", name);
            return {};
        }
        RZ_TRY(queue.push_sample(std::move(*first)));
        // Whatever arrived during the pause leaves as one chunk.
        for (auto waiting = input.try_recv(); waiting; waiting = input.try_recv()) {
            RZ_TRY(queue.push_sample(std::move(*waiting)));
        }
        RZ_TRY(send_on(output, RZ_TRY(queue.pop_sample(queue.frames()))));
        rt::sleep_for(clock, pause);
    }
}

}  // namespace

AudioChain<AudioSampleUnsized> start_buffer_sleep(AudioChain<AudioSampleUnsized>&& chain,
                                                  const AudioSpec& spec, std::string name,
                                                  std::chrono::nanoseconds pause) {
    // Taken before `chain` is moved from. The stage keeps only a reference, so the clock must
    // outlive it, while `spec` is copied because the caller's may be gone by then.
    const rt::Clock& clock = *chain.clock;
    return std::move(chain).append<AudioSampleUnsized>(
        "audio-buf-sleep",
        [&clock, spec, name = std::move(name), pause](rt::Receiver<AudioSampleUnsized>& input,
                                                      rt::Sender<AudioSampleUnsized>& output) {
            return run_buffer_sleep(input, output, clock, spec, name, pause);
        });
}

}  // namespace razuvod::engine::detail
