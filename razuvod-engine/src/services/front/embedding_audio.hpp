#pragma once

#include <cstdint>
#include <map>
#include <source_location>
#include <span>
#include <vector>

#include "audio/audio_group.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Per group key: the joined audio of all groups of one request with that key, mono at
// 16 000 Hz, for the key's speaker embedding. Keys whose joined audio is under 0.9 s have none.
using EmbeddingAudio = std::map<std::uint64_t, std::vector<float>>;

// Joins the groups' audio per key in request order. A group whose audio format differs from an
// earlier group of its key fails with InvalidAudioFormat. Audio whose length cannot be measured
// counts as too short.
Result<EmbeddingAudio> build_embedding_audio(std::span<const TranscriptAudioGroup> groups,
                                             Location where = std::source_location::current());

}  // namespace razuvod::engine
