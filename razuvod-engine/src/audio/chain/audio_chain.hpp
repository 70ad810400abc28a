#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/chain/shared_duration.hpp"
#include "audio/chain/stage_loops.hpp"
#include "audio/data.hpp"
#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

// The handle of one stage task; the task's result is its error, if any. Stages never log or
// retry their own errors: the owner reads them here when the line ends.
using AudioStageHandle = rt::JoinHandle<Result<void>>;
// The reports of a buffer_duration stage: how much audio it holds after each step.
using DurationReceiver = rt::BroadcastReceiver<std::chrono::nanoseconds>;

// What is left of a line once `accept` has ended it.
struct AudioChainEnd {
    std::vector<AudioStageHandle> stage_handles;
    std::vector<DurationReceiver> duration_receivers;
};

template <class T>
class AudioChain;

namespace detail {
AudioChain<std::optional<AudioWithGlobalTimeConverter>> start_buffer_duration(
    AudioChain<AudioWithGlobalTime>&& chain, const AudioSpec& spec,
    std::shared_ptr<const SharedDuration> chunk_length, std::chrono::nanoseconds timeout,
    bool report);
AudioChain<AudioSampleUnsized> start_buffer_sleep(AudioChain<AudioSampleUnsized>&& chain,
                                                  const AudioSpec& spec, std::string name,
                                                  std::chrono::nanoseconds pause);

// O of a processing function I -> Result<optional<O>>.
template <class F, class I>
using MapOutput = typename std::invoke_result_t<F&, I&&>::value_type::value_type;
}  // namespace detail

// A line of audio stages under construction, T being the output item of its last stage. Every
// stage is one task joined to the next by a bounded channel of `capacity`; each combinator
// consumes the chain and returns a longer one:
//
//     auto line = AudioChain<AudioSampleUnsized>(std::move(raw), 200)
//                     .buffer_sleep(spec, "audio pipeline 1", 50ms)
//                     .map_with_timeout(50ms, stamp, on_timeout, on_end);
//
// Closing the line's first channel drains and stops the whole line in order.
template <class T>
class AudioChain {
  public:
    // `clock` times the stages' time-outs and pauses; it must outlive the stages.
    AudioChain(rt::Receiver<T> input, std::size_t channel_capacity,
               const rt::Clock& stage_clock = rt::real_clock())
        : receiver(std::move(input)), capacity(channel_capacity), clock(&stage_clock) {}

    // Every item through `function` (I -> Result<optional<O>>): an error ends the stage,
    // nothing sends nothing, a value is sent on.
    template <class F>
    AudioChain<detail::MapOutput<F, T>> map(F function) && {
        using O = detail::MapOutput<F, T>;
        return std::move(*this).template append<O>(
            "audio-map", [function = std::move(function)](rt::Receiver<T>& input,
                                                          rt::Sender<O>& output) mutable {
                return detail::run_map(input, output, function);
            });
    }

    // As map, plus `on_timeout` (() -> Result<void>) whenever no item arrived within `timeout`
    // and `on_end` once when the input ends; the errors of these two are dropped.
    template <class F, class G, class H>
    AudioChain<detail::MapOutput<F, T>> map_with_timeout(std::chrono::nanoseconds timeout,
                                                         F on_item, G on_timeout, H on_end) && {
        using O = detail::MapOutput<F, T>;
        const rt::Clock& stage_clock = *clock;
        return std::move(*this).template append<O>(
            "audio-map-timeout", [&stage_clock, timeout, on_item = std::move(on_item),
                                  on_timeout = std::move(on_timeout), on_end = std::move(on_end)](
                                     rt::Receiver<T>& input, rt::Sender<O>& output) mutable {
                return detail::run_map_with_timeout(input, output, stage_clock, timeout, on_item,
                                                    on_timeout, on_end);
            });
    }

    // Ends the line in `consumer` (T -> Result<void>); an error ends that last stage.
    template <class F>
    AudioChainEnd accept(F consumer) && {
        rt::Receiver<T> input = take_receiver();
        stage_handles.push_back(rt::spawn(
            "audio-accept",
            [input = std::move(input), consumer = std::move(consumer)]() mutable -> Result<void> {
                return detail::run_accept(input, consumer);
            }));
        return AudioChainEnd{std::move(stage_handles), std::move(duration_receivers)};
    }

    // Re-cuts stamped audio into pieces of exactly the shared chunk length (read after each
    // received item). When nothing arrives within `timeout`, and when the input ends, it
    // flushes everything it holds as one piece, or the absent value when it holds nothing.
    // With `report` on it publishes its buffered duration after every step on a new
    // broadcast channel of 10 whose receiver joins `duration_receivers`.
    AudioChain<std::optional<AudioWithGlobalTimeConverter>> buffer_duration(
        const AudioSpec& spec, std::shared_ptr<const SharedDuration> chunk_length,
        std::chrono::nanoseconds timeout, bool report) &&
        requires std::same_as<T, AudioWithGlobalTime> {
        return detail::start_buffer_duration(std::move(*this), spec, std::move(chunk_length),
                                             timeout, report);
    }

    // Coalesces raw chunks: takes one, adds every chunk already waiting, sends them on as one
    // chunk, then pauses for `pause`.
    AudioChain<AudioSampleUnsized> buffer_sleep(const AudioSpec& spec, std::string name,
                                                std::chrono::nanoseconds pause) &&
        requires std::same_as<T, AudioSampleUnsized> {
        return detail::start_buffer_sleep(std::move(*this), spec, std::move(name), pause);
    }

    // Starts a stage task running body(input, output) between this chain's output and a new
    // channel of `capacity`, and returns the chain that ends in that channel. The building
    // block of every combinator and of the components that add their own stages.
    template <class O, class Body>
    AudioChain<O> append(std::string task_name, Body body) && {
        rt::Receiver<T> input = take_receiver();
        rt::Channel<O> channel(capacity);
        stage_handles.push_back(
            rt::spawn(std::move(task_name),
                      [body = std::move(body), input = std::move(input),
                       output = std::move(channel.sender)]() mutable -> Result<void> {
                          return body(input, output);
                      }));
        return std::move(*this).template continue_with<O>(std::move(channel.receiver));
    }

    // The chain that carries this one's stages and reports and ends in `next`.
    template <class O>
    AudioChain<O> continue_with(rt::Receiver<O> next) && {
        AudioChain<O> longer(std::move(next), capacity, *clock);
        longer.stage_handles = std::move(stage_handles);
        longer.duration_receivers = std::move(duration_receivers);
        return longer;
    }

    // The output of the last stage; taken by the next combinator (or by the owner).
    rt::Receiver<T> take_receiver() {
        rt::Receiver<T> taken = std::move(*receiver);
        receiver.reset();
        return taken;
    }

    std::vector<AudioStageHandle> stage_handles;
    std::vector<DurationReceiver> duration_receivers;
    std::optional<rt::Receiver<T>> receiver;
    std::size_t capacity;
    const rt::Clock* clock;
};

// A component that appends its own stage(s) to a chain of I and yields a chain of O, staying
// usable by its owner (the stage task holds its own shared handles).
template <class P, class I, class O>
concept AudioChainProcessor = requires(const P& processor, AudioChain<I> chain) {
    { processor.chain(std::move(chain)) } -> std::same_as<AudioChain<O>>;
};

}  // namespace razuvod::engine
