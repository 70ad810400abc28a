/*
 * Joins the groups' samples into one queue per key, then turns each queue that is long enough into
 * mono recognition samples.
 */
#include "services/front/embedding_audio.hpp"

#include <chrono>
#include <utility>

#include "audio/queue.hpp"
#include "services/front/recognition_audio.hpp"

namespace razuvod::engine {
namespace {

// Shorter joined audio gives no reliable speaker embedding.
constexpr std::chrono::milliseconds MIN_EMBEDDING_AUDIO{900};

}  // namespace

Result<EmbeddingAudio> build_embedding_audio(std::span<const TranscriptAudioGroup> groups,
                                             Location where) {
    std::map<std::uint64_t, AudioQueue> queues;
    for (const TranscriptAudioGroup& group : groups) {
        // try_emplace leaves an existing queue alone, so a key's first group fixes the spec its
        // later groups must match.
        auto queue = queues.try_emplace(group.group_key, group.audio.spec()).first;
        RZ_TRY_AT(where, queue->second.push_sample(group.audio));
    }
    EmbeddingAudio audio;
    for (auto& [key, queue] : queues) {
        AudioSampleUnsized joined = std::move(queue).into_audio_sample();
        const auto duration = joined.duration().value_or(std::chrono::nanoseconds{});
        // Tested on the joined length: two 400 ms groups of a key are skipped, three (1200 ms)
        // pass.
        if (duration < MIN_EMBEDDING_AUDIO) {
            continue;
        }
        to_recognition_format(joined);
        audio.emplace(key, std::move(joined).into_samples().front());
    }
    return audio;
}

}  // namespace razuvod::engine
