#pragma once

// A seeded synthetic meeting: speakers take turns of random length, each chunk a noisy copy of
// its speaker's voice with a weight from a random duration.

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "synthetic_voices.hpp"

namespace razuvod::engine::synthetic {

struct MeetingChunk {
    std::size_t speaker = 0;  // 0-based true speaker
    Voice voice{};
    float weight = 1.0f;
};

struct MeetingShape {
    std::size_t speakers = 3;
    std::size_t chunks = 300;
    std::size_t min_turn = 5;
    std::size_t max_turn = 20;
    double noise = 0.04;  // per component: chunks lie about 0.16 (cosine) from their voice
};

inline std::vector<MeetingChunk> synthetic_meeting(unsigned seed, const MeetingShape& shape) {
    VoiceGenerator voices(seed);
    std::vector<Voice> centres;
    for (std::size_t s = 0; s < shape.speakers; ++s) {
        centres.push_back(voices.centre());
    }
    std::uniform_int_distribution<std::size_t> turn_length(shape.min_turn, shape.max_turn);
    std::uniform_int_distribution<std::size_t> other_speaker(1, shape.speakers - 1);
    std::uniform_real_distribution<float> duration(0.7f, 8.0f);  // seconds

    std::vector<MeetingChunk> chunks;
    std::size_t speaker = 0;
    while (chunks.size() < shape.chunks) {
        const std::size_t turn =
            std::min(turn_length(voices.random()), shape.chunks - chunks.size());
        for (std::size_t i = 0; i < turn; ++i) {
            const float weight = std::min(duration(voices.random()) / 5.0f, 1.0f);
            chunks.push_back({speaker, voices.around(centres[speaker], shape.noise), weight});
        }
        speaker = (speaker + other_speaker(voices.random())) % shape.speakers;
    }
    return chunks;
}

}  // namespace razuvod::engine::synthetic
