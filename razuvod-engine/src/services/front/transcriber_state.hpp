#pragma once

#include <chrono>
#include <cstddef>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The live transcriber backlog, one watched value per transcriber loop. Whoever queues audio
// for the transcriber adds it; the transcriber front takes off what it has processed. Changed
// only by whole-value updates of the watch.
struct TranscriberState {
    // Speech segments handed to the transcriber and not yet processed.
    std::size_t waiting_count = 0;
    // Their total audio length.
    std::chrono::nanoseconds waiting_duration{};
    // True while a batch is being processed.
    bool is_transcribing = false;

    bool operator==(const TranscriberState&) const = default;

    // Adds `count` segments of `duration` audio in all.
    void add_waiting(std::size_t count, std::chrono::nanoseconds duration);
    // Takes them off; each figure stops at zero.
    void take_waiting(std::size_t count, std::chrono::nanoseconds duration);

    // The entry "razuvod_engine::transcribe::transcriber_impl::TranscriberState".
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"waitingCount":3,"waitingDuration":{"secs":2,"nanos":500000000},"isTranscribing":true}
void write_json(json::Writer& writer, const TranscriberState& state);

}  // namespace razuvod::engine
