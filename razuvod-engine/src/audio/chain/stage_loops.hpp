#pragma once

// The loops of the generic chain stages. Each runs in its own task, reads one bounded channel
// and writes the next; ends propagate along the line through the channels.

#include <chrono>
#include <optional>
#include <utility>

#include "error_stack/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine::detail {

// EngineError Send with the text "Send error channel closed": the next stage is gone.
ErrorStack channel_send_error(Location where = std::source_location::current());

// Sends `value` on, waiting for room; a receiver that has gone is the send error.
template <class O>
Result<void> send_on(rt::Sender<O>& output, O value,
                     Location where = std::source_location::current()) {
    if (!output.send(std::move(value))) {
        return std::unexpected(channel_send_error(where));
    }
    return {};
}

// map: every item through `function` (Result<optional<O>>: an error ends the stage, nothing
// sends nothing). Ends with success when the input closes or the next stage is gone.
template <class T, class O, class F>
Result<void> run_map(rt::Receiver<T>& input, rt::Sender<O>& output, F& function) {
    for (;;) {
        if (rt::select_biased({input.when_readable(), output.when_closed()}) == 1) {
            return {};
        }
        auto item = input.try_recv();
        if (!item) {
            if (item.error().is_closed()) {
                return {};
            }
            continue;
        }
        std::optional<O> produced = RZ_TRY(function(std::move(*item)));
        if (produced) {
            RZ_TRY(send_on(output, std::move(*produced)));
        }
    }
}

// map_with_timeout: as run_map, plus `on_timeout` whenever no item came within `timeout` and
// `on_end` once when the input closes or the next stage is gone; their errors are dropped.
template <class T, class O, class F, class G, class H>
Result<void> run_map_with_timeout(rt::Receiver<T>& input, rt::Sender<O>& output,
                                  const rt::Clock& clock, std::chrono::nanoseconds timeout,
                                  F& on_item, G& on_timeout, H& on_end) {
    enum Ready { Item, TimedOut, OutputGone };
    for (;;) {
        const auto deadline = clock.deadline_after(timeout);
        Ready ready = Item;
        if (deadline) {
            ready = static_cast<Ready>(rt::select_biased(
                {input.when_readable(), rt::when_reached(clock, *deadline), output.when_closed()}));
        } else if (rt::select_biased({input.when_readable(), output.when_closed()}) == 1) {
            ready = OutputGone;
        }
        if (ready == TimedOut) {
            (void)on_timeout();
            continue;
        }
        if (ready == Item) {
            auto item = input.try_recv();
            if (item) {
                std::optional<O> produced = RZ_TRY(on_item(std::move(*item)));
                if (produced) {
                    RZ_TRY(send_on(output, std::move(*produced)));
                }
                continue;
            }
            if (item.error().is_empty()) {
                continue;
            }
        }
        (void)on_end();
        return {};
    }
}

// accept: every item to `consumer` until the input closes; an error ends the stage.
template <class T, class F>
Result<void> run_accept(rt::Receiver<T>& input, F& consumer) {
    for (;;) {
        auto item = input.recv();
        if (!item) {
            return {};
        }
        RZ_TRY(consumer(std::move(*item)));
    }
}

}  // namespace razuvod::engine::detail
