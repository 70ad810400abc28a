#pragma once

// The payloads of the two proofreading events, copied from the proofreading notifications.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/notification_center/notification_type.hpp"
#include "engine/slot_key_view.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "json/utc_timestamp.hpp"
#include "transcript_data/diff/proofread_diff.hpp"

namespace razuvod::app::events {

// Proofreading produced the replacements of one transcription.
struct TranscriptProofreadDiffEvent {
    RZ_UI_EVENT_NAMES(TranscriptProofreadDiffEvent);

    engine::TranscriptInstanceKeyView instance_key{};
    std::uint64_t revision_id = 0;
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> total_sequences{};
    std::optional<bool> is_final{};
    std::optional<engine::BaseTextKind> base_text_kind{};
    engine::TranscriptProofreadDiffV1 diff{};
    std::optional<json::UtcTime> generated_at{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","revisionId","sequence","totalSequences","isFinal","baseTextKind","diff",
//  "generatedAt"}; absent values as null, the time in RFC 3339.
void write_json(json::Writer& writer, const TranscriptProofreadDiffEvent& event);

// The proofreading state of one transcription changed.
struct TranscriptProofreadStatusEvent {
    RZ_UI_EVENT_NAMES(TranscriptProofreadStatusEvent);

    engine::TranscriptInstanceKeyView instance_key{};
    std::int64_t transcription_id = 0;
    engine::ProofreadStatus status = engine::ProofreadStatus::Idle;
    std::optional<std::string> message{};
    std::optional<std::uint64_t> revision_id{};
    // The estimated time until completion.
    std::optional<std::chrono::nanoseconds> eta_ms{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","transcriptionId","status","message","revisionId","etaMs"}; "etaMs" is a
// duration object {"secs","nanos"} or null.
void write_json(json::Writer& writer, const TranscriptProofreadStatusEvent& event);

}  // namespace razuvod::app::events
