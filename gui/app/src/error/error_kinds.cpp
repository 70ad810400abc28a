/*
 * Holds one row per application error kind and hands rows out in two ways. describe picks the row
 * of a single kind by using the enumerator's numeric value as the index, and all exposes the whole
 * table for code that walks every kind, as define_error does to build the front-end type. The
 * table is constant data with no other state, so calls need no order or locking. The order of the
 * rows carries meaning: it ties a kind to its name, text and payload.
 */
#include "error/error_kinds.hpp"

#include <array>

namespace razuvod::app::kinds {
namespace {

using P = PayloadType;

// In declaration order of Error::Kind.
constexpr std::array<KindDescriptor, Error::KIND_COUNT> KINDS = {{
    {"Io", "{}", false, P::IoError, ""},
    {"Connection", "{}", false, P::HttpError, ""},
    {"InternetConnection", "Internet connection error: {}", false, P::Text, ""},
    {"Other", "{}", true, P::Text, ""},
    {"CouldNotGetCpuCount", "Could not get number of CPUs", true, P::None, ""},
    {"AppDataDirectoryNotSet", "App data directory not set", true, P::None, ""},
    {"AppDataDirectoryNotFound", "App data directory not found", true, P::None, ""},
    {"EngineNotInitialized", "Engine has not been initialized yet", false, P::None, ""},
    {"ReconnectTargetDeviceNotSet", "Still not set reconnect target device", false, P::None, ""},
    {"OutOfRange", "Out of range: {} len: {}", true, P::OutOfRange, ""},
    {"Internal", "A fatal error has occurred in the internal system.", true, P::None, ""},
    {"AudioEncoderNotFound", "Audio encoder not found: {}", true, P::Text, ""},
    {"TranscriptionModelNotSet", "Transcription model not set", false, P::None, ""},
    {"DisplayToUser", "Error: {}", false, P::Text, ""},
    {"AudioPlaybackSource", "{}", false, P::AudioPlaybackSource,
     " ファイル入力の元の音声を再生できない。`error` はユーザーが確認すべき原因"},
    {"SaveDirectory", "{}", false, P::SaveDirectory,
     " 文字起こしの保存先フォルダを開けない。`error` はユーザーが確認すべき原因"},
    {"Cancel", "Cancelled by user", false, P::None, ""},
    {"FailedToGetOpenAIAPIKey", "Failed to get Online AI API key", true, P::None, ""},
    {"FailedToSetOpenAIAPIKey", "Failed to set Online AI API key", true, P::None, ""},
    {"KeyNotFound", "Key not found", true, P::None, ""},
    {"NotInitialized", "Not initialized: {}", false, P::Text, ""},
    {"InvalidAIModelType", "Invalid AI model type: {}", true, P::AIModelType, ""},
    {"PleaseEnterTitle", "Please enter title", false, P::None, ""},
    {"TitleTooLong", "Please enter title less than 255 characters", false, P::None, ""},
    {"SessionNotFound", "Session not found", false, P::None, ""},
    {"FailedToGetSessionInformation", "Failed to get session information", false, P::None, ""},
    {"FailedToChangeSessionName", "Failed to change session name", false, P::None, ""},
    {"OutputDirNotSet", "Output directory is not set", false, P::None, ""},
    {"DirectoryNotFound", "Directory not found", false, P::None, ""},
    {"Engine", "{}", false, P::Engine, ""},
    {"SessionStillActive", "Session is still active", false, P::None, ""},
    {"FeatureNotEnabled", "Feature is not enabled: {}", false, P::Text, ""},
    {"DictionaryNotAvailable", "Dictionary not available", false, P::None, ""},
    {"Join", "Task join failed: {}", true, P::Text,
     " 非同期タスクの join に失敗した（パニックやキャンセルなど、タスクの戻り値に届く前の失敗）"},
    {"InvalidRagSourceType", "Invalid RAG source type: {}", false, P::Text,
     " データベースに保存された、または外部から受け取ったRAGソースの種類が既知のどれにも一致しな"
     "い"},
    {"RagChatDatabaseTooNew",
     "RAGチャットDBはより新しいバージョンのRazuvodで作成されています。最新版を使用してください。",
     false, P::None,
     " RAGチャットDBが、実行中のアプリが知らない新しいスキーマのバージョンで作成されている"},
    {"SourceNotFound", "Source not found", false, P::None, ""},
    {"IngestReportUnsupportedSourceType", "Ingest report is supported only for folder sources",
     false, P::None, ""},
    {"ReindexUnsupportedSourceType",
     "Reindex is supported only for folder, meeting record, or meeting record collection sources",
     false, P::None, ""},
    {"FolderSourcePathMissing", "Folder source path is missing", false, P::None, ""},
    {"OutputDirNotFound",
     "保存先フォルダー「{}」が見つかりません。移動または削除されていないか確認して、選び直してくだ"
     "さい。",
     false, P::Text, " 開始するときに、選ばれた保存先フォルダーが存在しない"},
}};

}  // namespace

// Finds the row by position, without comparing names. For example, the kind with numeric value 9
// gets the tenth row, "OutOfRange", whose text has two places for the value and the length. A kind
// inserted in the middle of the enum therefore needs its row at the same position, or each later
// kind would be described by its neighbour's row.
const KindDescriptor& describe(Error::Kind kind) noexcept {
    // The index is not range-checked, so `kind` must be a declared enumerator. The reference
    // points into the constant table and stays valid for the whole run.
    return KINDS[static_cast<std::size_t>(kind)];
}

// The span keeps the table's order, and define_error adds its variants in that order, so moving
// rows also reorders the variants of the front-end type.
std::span<const KindDescriptor> all() noexcept {
    // The array has static storage, so the returned span, and the string views in its rows, never
    // dangle.
    return KINDS;
}

}  // namespace razuvod::app::kinds
