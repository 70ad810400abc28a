#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/slot_key.hpp"
#include "json/json_form.hpp"
#include "transcript_data/diff/proofread_diff.hpp"
#include "transcript_data/instance/session_counts.hpp"

namespace razuvod::engine {

// The progress of proofreading one transcription. The engine sends only Streaming and Final.
enum class ProofreadStatus : std::uint8_t { Idle, Streaming, Final, Error };

// Which text a proofreading diff refers to.
enum class BaseTextKind : std::uint8_t { Original, Current };

// The value's name: "Idle", "Streaming", …; "Original", "Current". Also the JSON form.
std::string_view proofread_status_name(ProofreadStatus status);
std::string_view base_text_kind_name(BaseTextKind kind);

void write_json(json::Writer& writer, ProofreadStatus status);
void write_json(json::Writer& writer, BaseTextKind kind);

// String unions in module "razuvod_engine::engine::notification_center".
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<ProofreadStatus>);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<BaseTextKind>);

// One announcement on the notification bus. Every variant is a plain value that the bus copies
// to each receiver; tag() is the variant's number (0 to 12).
struct NotificationType {
    // Post-processing of the instance was requested (after its post-process signal was
    // written); sent twice, first and second.
    struct PostprocessRequestedFirst {
        TranscriptInstanceKey instance_key;
    };
    struct PostprocessRequestedSecond {
        TranscriptInstanceKey instance_key;
    };
    // The instance holds no audio pipeline any more: the recording has ended. Its audio lasts
    // as long as the longest its inputs captured (zero when none said). The counts are those
    // of its database as the loop announced it (none when they could not be read): its loop
    // may be gone by the time an observer could ask, as it is when the engine shuts down.
    struct AudioPipelinesEnded {
        TranscriptInstanceKey instance_key;
        std::optional<std::string> history_session_id;
        std::chrono::nanoseconds audio_length{};
        std::optional<SessionCounts> counts{};
    };
    // The instance loop has ended; with the counts of its database as it ended.
    struct InstanceClosed {
        std::optional<std::string> history_session_id;
        std::optional<SessionCounts> counts{};
    };
    // The pipeline was finalised without error.
    struct AudioPipelineFinished {
        TranscriptAudioPipelineKey pipeline_key;
    };
    // A running summary step started / ended (on every exit).
    struct SummarizingStarted {
        TranscriptInstanceKey instance_key;
    };
    struct SummarizingFinished {
        TranscriptInstanceKey instance_key;
    };
    // The final summary started / ended (on every exit).
    struct FinalSummarizingStarted {
        TranscriptInstanceKey instance_key;
    };
    struct FinalSummarizingFinished {
        TranscriptInstanceKey instance_key;
    };
    // A transcription was stored in the instance.
    struct TranscriptionInserted {
        std::int64_t transcription_id;
        TranscriptInstanceKey instance_key;
    };
    // The instance's last lease was released.
    struct InstanceTasksCompleted {
        TranscriptInstanceKey instance_key;
    };
    struct ProofreadStatusChanged {
        ProofreadStatus status;
        std::int64_t transcription_id;
        TranscriptInstanceKey instance_key;
        std::optional<std::chrono::nanoseconds> eta;
        std::optional<std::string> message;
        std::optional<std::uint64_t> revision_id;
    };
    // The replacements between a transcription's text and its proofread text.
    struct ProofreadDiff {
        bool is_final;
        BaseTextKind base_text_kind;
        std::uint32_t sequence;
        std::optional<std::chrono::system_clock::time_point> generated_at;
        std::uint64_t revision_id;
        TranscriptInstanceKey instance_key;
        std::uint32_t total_sequences;
        TranscriptProofreadDiffV1 diff;
    };

    using Variant =
        std::variant<PostprocessRequestedFirst, PostprocessRequestedSecond, AudioPipelinesEnded,
                     InstanceClosed, AudioPipelineFinished, SummarizingStarted, SummarizingFinished,
                     FinalSummarizingStarted, FinalSummarizingFinished, TranscriptionInserted,
                     InstanceTasksCompleted, ProofreadStatusChanged, ProofreadDiff>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> NotificationType(T&& notification)
        : value(std::forward<T>(notification)) {}

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }

    // The variant when it is a T, else null.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    Variant value;
};

}  // namespace razuvod::engine
