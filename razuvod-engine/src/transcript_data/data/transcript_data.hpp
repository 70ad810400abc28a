#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_form.hpp"
#include "lang/language.hpp"
#include "transcript_data/data/segment.hpp"
#include "transcript_data/data/speaker.hpp"

namespace razuvod::engine {

// One transcription: a recognised utterance from one input device with its segments and
// speaker candidates.
struct TranscriptDataV1 {
    std::int64_t id = 0;
    // The input device whose audio was transcribed.
    std::int64_t device_id = 0;
    // The speaker-embedding vector; carried only while a transcription is being stored.
    std::optional<std::vector<float>> embedding{};
    std::vector<SpeakerProbV1> speaker{};
    std::vector<SegmentV1> transcript{};
    // The stored speaker embedding.
    std::optional<std::int64_t> embedding_id{};
    std::optional<Language> lang{};

    bool operator==(const TranscriptDataV1&) const = default;

    // The segment texts joined into running text in the transcription's language (an absent
    // language joins with spaces); empty for no segments.
    std::string manuscript_text() const;
    // The segment texts, each with the space manuscript_text puts before it: joined without
    // separator they are manuscript_text.
    std::vector<std::string> manuscript_pieces() const;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"id","deviceId","embedding","speaker","transcript","embeddingId","lang"}; absent values as
// null, lists as arrays (an empty list as []).
void write_json(json::Writer& writer, const TranscriptDataV1& transcription);

}  // namespace razuvod::engine
