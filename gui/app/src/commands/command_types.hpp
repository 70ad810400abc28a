#pragma once

// The types that the command list (commands/command_list.def) names for arguments, managed
// values and results. A type whose owner is built is that owner's type; one that is not yet
// is a Placeholder that accepts any JSON, named after the type with its owner's module, until
// the owner's issue replaces the alias here. Managed values are only declared: a command
// whose body is built takes them by reference, one that is pending never touches them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_summary.hpp"
#include "bench/gpu_executor.hpp"
#include "commands/command_row.hpp"
#include "crash_report/sentry_controller.hpp"
#include "features/backend_capabilities.hpp"

#include "engine/event_loop/llm/llm_stop_outcome.hpp"
#include "engine/event_loop/transcript_instance_state.hpp"
#include "engine/slot_key_view.hpp"
#include "features/develop_features.hpp"
#include "features/engine_features.hpp"
#include "ggml/device_settings.hpp"
#include "ggml_util/system_info.hpp"
#include "json/container_traits.hpp"
#include "lang/language.hpp"
#include "model/model_hash_checked_data.hpp"
#include "models/ai_model_type.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/frontend_hit.hpp"
#include "rag/ingest/source/ingest_report.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/chat_records.hpp"
#include "recording/audio_device.hpp"
#include "recording/audio_device_source.hpp"
#include "recording/engine_struct.hpp"
#include "recording/ggml_device_properties.hpp"
#include "services/front/transcriber_state.hpp"
#include "services/pipeline/audio_device_records.hpp"
#include "settings/audio_device_output_type.hpp"
#include "settings/local_transcription_model.hpp"
#include "settings/managed_settings.hpp"
#include "settings/transcript_llm_proofread_model_mode.hpp"
#include "transcript/history/content_search.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript_data/data/speaker.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"
#include "transcript_data/embedding_store/speaker_store_metadata.hpp"
#include "transcript_data/glossary/glossary_term.hpp"
#include "transcript_data/instance/export/mod.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"
#include "transcript_data/summary_file/summary_save_result.hpp"

namespace razuvod::app::llm {
struct LlmEventSenders;
struct LlmTaskAssigner;
}  // namespace razuvod::app::llm

namespace razuvod::app::transcript {
class HistoryState;
struct SummarizingFlags;
struct FinalSummarizingFlags;
}  // namespace razuvod::app::transcript

namespace razuvod::app::commands {

// No value: null in JSON.
struct Unit {
    bool operator==(const Unit&) const = default;
};

// An unsigned pointer-sized integer, kept apart from u64 so the table tells the two apart.
struct Usize {
    std::size_t value = 0;

    operator std::size_t() const { return value; }  // NOLINT: a count is a count
    bool operator==(const Usize&) const = default;
};

// A type whose owner is not built yet: any JSON value is accepted, and it is written as null
// (no body returns one before its owner replaces it).
template <FixedName Name, FixedName Module>
struct Placeholder {
    static constexpr std::string_view name = Name.view();
    static constexpr std::string_view module_path = Module.view();
};

// What the wrappers and the signatures tell apart among the types of the list.
namespace detail {
template <class T>
inline constexpr bool IS_PLACEHOLDER = false;
template <FixedName N, FixedName M>
inline constexpr bool IS_PLACEHOLDER<Placeholder<N, M>> = true;

template <class T>
inline constexpr bool IS_PAIR = false;
template <class A, class B>
inline constexpr bool IS_PAIR<std::pair<A, B>> = true;

using json::IS_OPTIONAL;
using json::IS_VECTOR;
}  // namespace detail

using I64 = std::int64_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using Text = std::string;
// A fixed text of the program: the same JSON string as Text.
using StaticText = std::string_view;
template <class T>
using List = std::vector<T>;
template <class T>
using Opt = std::optional<T>;
template <class A, class B>
using Pair = std::pair<A, B>;

// Built.
using app::AudioDeviceOutputType;
using app::LocalTranscriptionModel;
using app::TranscriptLlmProofreadModelMode;
using bench::GGMLGpuExecutor;
using bench::LlmBenchSummary;
using bench::WhisperBenchSummary;
using capabilities::BackendCapabilities;
using engine::AudioDeviceInfo;
using engine::AudioPipelineStatus;
using engine::GlossaryGroup;
using engine::GlossaryTerm;
using engine::GpuVram;
using engine::Language;
using engine::LLMStopOutcome;
using engine::SegmentTextVariantV1;
using engine::SpeakerStoreMetadata;
using engine::SpeakerV1;
using engine::SQLColor;
using engine::SummarySaveResult;
using engine::SysInfo;
using engine::TextVariantType;
using engine::TranscriberState;
using engine::TranscriptAudioPipelineKeyView;
using engine::TranscriptDataV1;
using engine::TranscriptExportConfig;
using engine::TranscriptInstanceKeyView;
using engine::TranscriptInstanceState;
using engine::TranscriptSummaryExportConfig;
using engine::TranscriptSummaryV1;
using engine::TranscriptTextVariantV1;
using ggml::GGMLDeviceSettings;
using model::ManagedModelHashCheckedData;
using models::AIModelType;
using razuvod::rag::RagConfig;
using razuvod::rag::ingest::IngestLoadReport;
using setup::AudioDevice;
using setup::GGMLDeviceProperties;
using transcript::InterruptedSessionView;
using transcript::TranscriptHistoryEntryView;
using transcript::TranscriptHistoryQueryView;
using transcript::TranscriptHistorySearchResult;
using transcript::TranscriptHistoryStatisticsView;
using transcript::TranscriptTextSearchResult;

using rag_chat::db::RagChat;
using rag_chat::db::RagChatsListResponse;
using rag_chat::db::RagCreateChatRequest;
using rag_chat::db::RagCreateMeetingRecordSourceRequest;
using rag_chat::db::RagCreateSourceRequest;
using rag_chat::db::RagImageAttachment;
using rag_chat::db::RagMessageAttachments;
using rag_chat::db::RagMessagesListResponse;
using rag_chat::db::RagSendMessageResponse;
using rag_chat::db::RagSource;
using rag_chat::db::RagSourcesListResponse;
using rag_chat::db::RagSourceType;

using rag::FrontendHit;

// Managed values of built owners. The rows name the settings value EngineSettings: it is the
// record behind its lock.
using EngineSettings = app::ManagedSettings;
using SpeakerStore = app::ManagedSpeakerStore;
using app::CrashReportingSwitch;

// Managed values, declared for the rows that take them; their owners define them.
using develop_features::ManagedDevelopFeatures;
using features::ManagedEngineFeatures;
using EngineState = app::ManagedEngineState;
using app::AudioDeviceSource;
struct ModelHashCheckedData;
using transcript::HistoryState;
using RagChatDb = rag::RagChatDb;
using SentryController = app::SentryController;
using llm::LlmEventSenders;
using llm::LlmTaskAssigner;
using transcript::FinalSummarizingFlags;
using transcript::SummarizingFlags;

}  // namespace razuvod::app::commands
