#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lang/language.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine {

// One kept segment of a transcribed group.
struct TranscriptText {
    // The cleaned text.
    std::string text{};
    // On the real-time line: the segment's local times mapped through the group's real-time
    // converter, or the local times themselves when the group has none.
    std::chrono::nanoseconds start{};
    std::chrono::nanoseconds end{};
    // On the global time line, likewise through the global-time converter.
    std::chrono::nanoseconds global_start{};
    std::chrono::nanoseconds global_end{};

    bool operator==(const TranscriptText&) const = default;
};

// The result of one transcribed group; delivered only when it holds at least one text.
struct TranscriptionOutput {
    // One per kept segment, in segment order.
    std::vector<TranscriptText> texts{};
    // The speaker embedding computed for the group's key.
    std::optional<std::vector<float>> embedding{};
    // As the recogniser reported them.
    std::optional<float> language_probability{};
    std::optional<Language> language{};

    bool operator==(const TranscriptionOutput&) const = default;
};

// Where a request's results go: one list per transcribed group (possibly empty).
using TranscriptionOutputSender = rt::Sender<std::vector<TranscriptionOutput>>;

}  // namespace razuvod::engine
