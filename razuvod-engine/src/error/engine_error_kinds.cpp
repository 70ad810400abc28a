/*
 * Holds one constant table with a row per engine error kind: its name, payload shape, field types,
 * English message, doc text and crash-report rule. Small helpers build the rows, and two
 * compile-time checks then prove that the rows follow the enum's order and that message
 * placeholders have fields to show. Lookups use the kind's number as an index, so they need
 * neither a search nor any setup at run time. The crash-report filter reads the report rule from
 * here, and the JSON functions read the name, shape and field list.
 */
#include "error/engine_error_kinds.hpp"

#include <initializer_list>

namespace razuvod::engine::kinds {
namespace {

using K = EngineError::Kind;
using V = ValueType;

// Crash-report rule of a row.
constexpr bool REPORTED = true;
// A row marked with this makes crash_report_decision answer DoNotReport. It affects crash reports
// only; the error's text and JSON forms stay the same.
constexpr bool NOT_REPORTED = false;

// Builds the row of a kind without payload. The field count is 0, so a "{}" in its message would
// fail the placeholder check below, and the JSON forms write "type" alone.
constexpr KindDescriptor unit(K kind, std::string_view name, std::string_view message,
                              std::string_view doc, bool reported) {
    return {kind, name, Shape::Unit, message, doc, reported, {}, 0};
}

// Builds the row of a kind with a single unnamed value. The one field slot has an empty name and
// doc text, and the count of 1 is what lets the JSON functions call front() on the field list
// without testing for an empty one.
constexpr KindDescriptor tuple(K kind, std::string_view name, V type, std::string_view message,
                               std::string_view doc, bool reported) {
    return {kind, name, Shape::Tuple, message, doc, reported, {FieldDescriptor{{}, type, {}}}, 1};
}

// Describes one named field of a record. The name is also the member's key under "details" in the
// JSON forms, so renaming it changes that output.
constexpr FieldDescriptor field(std::string_view name, V type, std::string_view doc) {
    return {name, type, doc};
}

// Builds the row of a kind with named fields. The order of the list matters twice: a field's
// position is its index in the error's payload, and it also decides which "{}" of the message the
// field fills.
constexpr KindDescriptor record(K kind, std::string_view name,
                                std::initializer_list<FieldDescriptor> fields,
                                std::string_view message, std::string_view doc, bool reported) {
    KindDescriptor row{kind, name, Shape::Record, message, doc, reported, {}, 0};
    for (const FieldDescriptor& f : fields) {
        // The count serves as the next free slot and ends as the number of fields. For
        // LLMFatalProcess, code goes to slot 0, message to 1 and full to 2, which leaves a count
        // of 3. The table is a constant expression, so a list longer than the slots stops the
        // build instead of writing past them.
        row.field_slots[row.field_count++] = f;
    }
    return row;
}

// The kind and its name, spelled once.
#define KIND(name) K::name, #name

// Shared by the fields that carry a plain detail text. It starts with a space like the other doc
// texts in the table.
constexpr std::string_view DETAIL_MESSAGE = " エラーの詳細メッセージ";

// A new kind needs its row at the same position as in the enum. KIND_COUNT is computed from
// LLMInvalidPayload, so a kind added after that one also needs the constant moved to the new last
// kind; otherwise its row is one too many and the build fails. Placeholders are filled by
// position, and fields after the last "{}" stay out of the message: LLMProcess shows message but
// not full. LLMFatalProcess has no space before its first "{}", because format_llm_error_code
// brings its own: code 137 gives "error (137): ", no code gives "error: ".
constexpr std::array<KindDescriptor, EngineError::KIND_COUNT> KINDS = {
    tuple(KIND(Io), V::SharedIoError, "{}", " I/Oエラーをラップします", REPORTED),
    record(KIND(InvalidChannelCount),
           {field("expected", V::Size, " 期待されるチャンネル数"),
            field("found", V::Size, " 実際のチャンネル数")},
           "Invalid channel count: expected {}, found {}", " 無効なチャンネル数エラー", REPORTED),
    record(KIND(InvalidSamples),
           {field("expected", V::Size, " 期待されるサンプル数"),
            field("found", V::Size, " 実際のサンプル数")},
           "Invalid samples: expected: expected {}, found: {}", " 無効なサンプル数エラー",
           REPORTED),
    record(KIND(InvalidRange),
           {field("start", V::Size, " 範囲の開始インデックス"),
            field("end", V::Size, " 範囲の終了インデックス")},
           "Invalid range: start: {} end {}", " 無効な範囲指定エラー", REPORTED),
    record(KIND(UnsupportedFormat),
           {field("format", V::AudioFormat, " サポートされていないフォーマット")},
           "Unsupported audio format: {}", " サポートされていない音声フォーマットエラー", REPORTED),
    record(KIND(InvalidAudioFormat),
           {field("expected", V::AudioSpec, " 期待されるフォーマット"),
            field("found", V::AudioSpec, " 実際のフォーマット")},
           "Invalid audio format: expected: {} found {}", " 無効な音声フォーマットエラー",
           REPORTED),
    unit(KIND(NoMoreSamples), "No more samples", " これ以上サンプルが存在しないエラー", REPORTED),
    record(KIND(Send), {field("error", V::Text, DETAIL_MESSAGE)}, "Send error", " 送信エラー",
           REPORTED),
    record(KIND(UnsupportedFileFormat),
           {field("format", V::Text, " サポートされていないフォーマット名")},
           "Unsupported file format: {}", " サポートされていないファイルフォーマットエラー",
           REPORTED),
    unit(KIND(NoDeviceFound), "No device found", " 音声デバイスが見つからないエラー", NOT_REPORTED),
    record(KIND(AudioDeviceUnsupportedSampleFormat),
           {field("format", V::Text, " サポートされていないサンプルフォーマット名")},
           "Audio device unsupported sample format: {}",
           " 音声デバイス層が対応していないサンプルフォーマットのエラー。"
           "Audio device unsupported sample format",
           REPORTED),
    unit(KIND(NoDefaultDeviceFound), "No default device found",
         " デフォルトデバイスが見つからないエラー", REPORTED),
    record(KIND(UnwrapNone), {field("content", V::StaticText, " どの値が None だったかの説明")},
           "Unwrap none value", " None値のアンラップエラー", REPORTED),
    record(KIND(InvalidSampleRate), {field("sample_rate", V::U32, " 無効なサンプルレート値")},
           "Invalid sample rate: {}", " 無効なサンプルレートエラー", REPORTED),
    record(KIND(InvalidChannels), {field("channels", V::U32, " 無効なチャンネル数")},
           "Invalid channels: {}", " 無効なチャンネル数エラー", REPORTED),
    record(KIND(NoParent), {field("path", V::Text, " 問題のファイルパス")},
           "Parent folder does not exist: {}", " 親フォルダが存在しないエラー", NOT_REPORTED),
    unit(KIND(FvadInitialize), "Failed to initialize fvad", " fvadの初期化失敗エラー", REPORTED),
    record(KIND(Fvad), {field("error", V::StaticText, DETAIL_MESSAGE)}, "Fvad internal error",
           " fvad内部エラー", REPORTED),
    unit(KIND(TaskAlreadyStarted), "Task already started", " タスクが既に開始済みのエラー",
         NOT_REPORTED),
    unit(KIND(NoMoreModels), "No more transcription models",
         " 文字起こしモデルが残っていないエラー", NOT_REPORTED),
    unit(KIND(CouldNotGetCpuCount), "Could not get number of cpus", " CPU数を取得できないエラー",
         REPORTED),
    record(KIND(Poison),
           {field("error", V::Text, DETAIL_MESSAGE),
            field("location", V::SourceLocation, " エラーが発生した場所")},
           "Lock system error", " ロックシステムエラー（Mutex等のポイズニング）", REPORTED),
    record(KIND(SpeakerAlreadyExists), {field("name", V::Text, " 既に存在する話者名")},
           "Speaker already exists: {}", " 話者が既に存在するエラー", NOT_REPORTED),
    record(KIND(SpeakerNotFound), {field("name", V::Text, " 見つからなかった話者名")},
           "Speaker not found: {}", " 話者が見つからないエラー", NOT_REPORTED),
    record(KIND(NotInitialized),
           {field("content", V::StaticText, " 初期化されていないコンポーネントの説明")},
           "Not initialized: {}", " 未初期化エラー", REPORTED),
    tuple(KIND(InvalidParameter), V::Text, "Invalid parameter: {}", " 無効なパラメータエラー",
          REPORTED),
    unit(KIND(SessionOutputDirectoryUnverified),
         "The session output directory could not be verified",
         " 保存先ディレクトリとセッションの対応を確認できないエラー", REPORTED),
    unit(KIND(SessionOutputDirectoryMismatch),
         "The session output directory belongs to another session",
         " 保存先ディレクトリが別のセッションに属しているエラー", REPORTED),
    unit(KIND(DatabaseBackupIntegrityCheckFailed), "The SQLite backup failed its integrity check",
         " SQLiteバックアップの整合性検証に失敗したエラー", REPORTED),
    record(KIND(InvalidSessionDeletionPhase),
           {field("phase", V::Text, " DBに保存されていた不正な状態名")},
           "Invalid session deletion phase: {}", " 永続化された完全削除の進行状態が不正なエラー",
           REPORTED),
    unit(KIND(SessionDeletionInProgress), "The session deletion is already in progress",
         " 完全削除の途中に履歴だけを削除しようとしたエラー", NOT_REPORTED),
    record(KIND(Subtract), {field("error", V::Text, DETAIL_MESSAGE)}, "Invalid subtraction",
           " 減算エラー", REPORTED),
    record(KIND(MicrophonePermissionCheckFailed), {field("error", V::Text, DETAIL_MESSAGE)},
           "Microphone permission check failed", " マイク権限確認失敗エラー", REPORTED),
    unit(KIND(MicrophoneDenied),
         "Microphone recording is denied. Please allow it in System Preferences -> Security & "
         "Privacy -> Microphone",
         " マイク録音が拒否されたエラー", NOT_REPORTED),
    unit(KIND(ScreenCaptureDenied),
         "Screen capturing is denied. Please allow it in System Preferences -> Security & "
         "Privacy -> Screen Recording",
         " スクリーンキャプチャが拒否されたエラー", NOT_REPORTED),
    record(KIND(AudioConversionFailed), {field("error", V::StaticText, DETAIL_MESSAGE)},
           "Audio conversion failed", " 音声変換失敗エラー", REPORTED),
    record(KIND(Receive), {field("error", V::Text, DETAIL_MESSAGE)}, "Could not receive data",
           " データ受信エラー", REPORTED),
    record(KIND(StartStream), {field("error", V::PlatformError, " ストリーム開始失敗の詳細")},
           "Start stream error", " ストリーム開始エラー", REPORTED),
    record(KIND(CouldNotGetAudioFormat), {field("name", V::Text, " デバイス名")},
           "Could not get audio format for device: {}", " デバイスの音声フォーマット取得失敗エラー",
           REPORTED),
    record(KIND(FailedInitializzationCoreAudio), {field("name", V::Text, " デバイス名")},
           "Failed to initialize input device: {}", " CoreAudio入力デバイスの初期化失敗エラー",
           REPORTED),
    record(KIND(InternalMacOS), {field("code", V::I32, " macOS のエラーコード")},
           "Internal macOS error", " macOS内部エラー（コード付き）", REPORTED),
    record(KIND(NSError), {field("error", V::Text, " NSError の説明文字列")},
           "Internal macOS error", " macOS内部エラー（NSError）", REPORTED),
    record(KIND(NSException), {field("error", V::Text, " NSException の説明文字列")},
           "Internal macOS error", " macOS内部エラー（NSException）", REPORTED),
    unit(KIND(EmptyTranscript), "Empty transcript", " 空の文字起こし結果エラー", NOT_REPORTED),
    unit(KIND(Debug), "Debug error", " デバッグ用エラー", NOT_REPORTED),
    record(KIND(InvalidFilePath), {field("path", V::Text, " 無効なファイルパス")},
           "Invalid file path: {}", " 無効なファイルパスエラー", REPORTED),
    record(KIND(LoadDynamicLibrary), {field("library", V::Text, " ライブラリ名")},
           "Failed to load dynamic library: {}", " 動的ライブラリの読み込み失敗エラー", REPORTED),
    unit(KIND(ContextTooSmall), "Context is too small", " コンテキストが小さすぎるエラー",
         NOT_REPORTED),
    unit(KIND(ConversationNotStarted), "Conversation has not started",
         " 会話が開始されていないエラー", REPORTED),
    unit(KIND(LLMGenerationCanceled), "LLM generation canceled", " LLM生成キャンセルエラー",
         NOT_REPORTED),
    tuple(KIND(LLMUnsupportedMediaType), V::StaticText, "LLM unsupported media type: {}",
          " LLMでサポートされていないメディアタイプエラー", REPORTED),
    tuple(KIND(UnsupportedLanguage), V::Text, "Unsupported language: {}",
          " サポートされていない言語エラー", REPORTED),
    tuple(KIND(Transcription), V::Text, "Transcription error: {}", " 文字起こしエラー", REPORTED),
    tuple(KIND(InternetConnection), V::Text, "Internet connection error: {}",
          " インターネット接続エラー", NOT_REPORTED),
    tuple(KIND(Internet), V::SharedHttpError, "Internet request error: {}",
          " インターネットリクエストエラー", NOT_REPORTED),
    record(KIND(EmbeddingNotFound), {field("name", V::Text, " 見つからなかった埋め込みの名前")},
           "Embedding not found", " 埋め込みが見つからないエラー", NOT_REPORTED),
    unit(KIND(FailedToGetMachineUUID), "Failed to get machine UUID", " マシンUUID取得失敗エラー",
         REPORTED),
    unit(KIND(TranscriberNotStarted), "Transcriber not started",
         " 文字起こしエンジンが未起動エラー", REPORTED),
    unit(KIND(TranscriptInstanceNotFound), "Transcript instance not found",
         " 文字起こしインスタンスが見つからないエラー", REPORTED),
    tuple(KIND(NotFound), V::Text, "Not found: {}", " リソースが見つからないエラー", REPORTED),
    unit(KIND(InvalidEmbeddingSize), "Invalid embedding size", " 無効な埋め込みサイズエラー",
         REPORTED),
    tuple(KIND(NotAvailable), V::Text, "Not available {}", " 利用不可エラー", NOT_REPORTED),
    tuple(KIND(AudioDecoding), V::Text, "Audio decoding error: {}", " 音声デコードエラー",
          REPORTED),
    unit(KIND(EngineNotInitialized), "Engine has not been initialized yet",
         " エンジンが未初期化エラー", NOT_REPORTED),
    unit(KIND(NotificationSendFailed), "Notification send failed", " 通知送信失敗エラー",
         NOT_REPORTED),
    unit(KIND(InvalidContextLength), "Invalid context length", " 無効なコンテキスト長エラー",
         REPORTED),
    unit(KIND(TaskCancelled), "Task Cancelled", " タスクキャンセルエラー", NOT_REPORTED),
    unit(KIND(InsufficientGPUMemory),
         "GPU Memory is not sufficient. Please try to restart this application.",
         " GPUメモリ不足エラー", NOT_REPORTED),
    tuple(KIND(MarkdownParsing), V::MarkdownDiagnostic, "Markdown parsing error: {}",
          " Markdownパースエラー", NOT_REPORTED),
    unit(KIND(TranscriptAudioPipelineFinalized), "Transcript audio pipeline finalized",
         " 文字起こし音声パイプラインが終了済みエラー", REPORTED),
    unit(KIND(TranscriptionCancelled), "Transcription cancelled", " 文字起こしキャンセルエラー",
         NOT_REPORTED),
    unit(KIND(SaveDataNewerVersion),
         "The save data is saved by a newer version of this application",
         " 保存データが新しいバージョンで保存されているエラー", REPORTED),
    tuple(KIND(TaskAlreadyStopped), V::StaticText, "Task is already stopped: {}",
          " タスクが既に停止済みエラー", REPORTED),
    unit(KIND(ContextNotAvailable), "Context is not available", " コンテキストが利用不可エラー",
         REPORTED),
    unit(KIND(NoLLMForHyDE), "No LLM available for HyDE query augmentation",
         " HyDEクエリ拡張に利用可能なLLMがないエラー", REPORTED),
    tuple(KIND(OrtSessionCreation), V::Text, "ONNX Runtime session creation error: {}",
          " Ortのセッション作成時エラー", NOT_REPORTED),
    record(KIND(LLMProcess),
           {field("message", V::Text, DETAIL_MESSAGE),
            field("full", V::Text, " エラーの完全な内容（スタックトレースなど）を含む文字列")},
           "LLM process error: {}", " LLM プロセスのエラー", REPORTED),
    record(KIND(LLMFatalProcess),
           {field("code", V::OptionalI32,
                  " llama.cppが返したエラーコード。プロセス切断などコードがない場合はNone。"),
            field("message", V::Text, " エラーの要約"),
            field("full", V::Text, " エラーの完全な内容（スタックトレースなど）")},
           "Fatal LLM process error{}: {}", " LLM子プロセスの再生成が必要な致命的エラー", REPORTED),
    unit(KIND(LLMRecoveryRequired), "LLM recovery is required before starting another request",
         " 致命的LLMエラー後に明示的な復旧が必要", REPORTED),
    unit(KIND(LLMAutomaticRecoveryExhausted), "Automatic LLM recovery was already attempted",
         " 正常な推論を挟まず、自動復旧回数を使い切った", REPORTED),
    unit(KIND(LLMPostprocessRetryFailed),
         "LLM post-processing failed again after automatic recovery",
         " LLMを自動復旧した後の再試行にも失敗しました。", REPORTED),
    tuple(KIND(LLMTimeout), V::StaticText, "LLM process timeout: {}", " LLMタイムアウト", REPORTED),
    tuple(KIND(LLMDisconnected), V::StaticText, "LLM process disconnected: {}", " LLM切断",
          REPORTED),
    tuple(KIND(LLMProcessUnavailable), V::Text, "LLM process is unavailable: {}",
          " LLMのサーバープロセスが利用できない", REPORTED),
    unit(KIND(LLMLogServiceNameUnknown), "LLM log service name is unknown",
         " LLM ログサービス名が不明", REPORTED),
    tuple(KIND(LLMLogServiceStartFailed), V::Text, "Failed to start LLM log service: {}",
          " LLM ログサービスの起動に失敗", REPORTED),
    tuple(KIND(LLMInvalidPayload), V::Text, "Invalid payload: {}", " LLM 不正なペイロード",
          REPORTED),
};

#undef KIND

// Rows stand in declaration order, so a kind's number is its row.
constexpr bool rows_follow_declaration_order() {
    // Compares each row's kind with its index. If the rows of InvalidChannelCount (1) and
    // InvalidSamples (2) were swapped, index 1 would meet kind 2 and the result would be false.
    for (std::size_t i = 0; i < KINDS.size(); ++i) {
        if (static_cast<std::size_t>(KINDS[i].kind) != i) {
            return false;
        }
    }
    return true;
}
// Stops the build when a row is out of place. describe would otherwise return another kind's name,
// message and report rule, and the JSON functions would match payload values with the wrong
// fields.
static_assert(rows_follow_declaration_order());

// Values a message can show: the source location and the platform record have no display.
constexpr bool displayable(ValueType type) {
    // Lists the types that cannot be shown, so a newly added value type counts as displayable
    // until it is named here. Poison's location and StartStream's error have such types, which is
    // why the messages of both kinds contain no "{}".
    return type != ValueType::SourceLocation && type != ValueType::PlatformError;
}

// Every "{}" of a message has a displayable field to stand for.
constexpr bool placeholders_have_fields() {
    for (const KindDescriptor& row : KINDS) {
        // Index of the field that the next "{}" stands for. It starts again at 0 in each row,
        // because the first placeholder belongs to the row's first field.
        std::size_t next = 0;
        // The search goes on two characters further, just past the "{}" already counted; without
        // that step it would find the same one forever. For Io the message is only "{}", so the
        // second search starts at its end, finds nothing and ends the loop.
        for (std::size_t at = row.message.find("{}"); at != std::string_view::npos;
             at = row.message.find("{}", at + 2)) {
            // The count is tested first, so an unused slot is not taken for a field. InvalidRange
            // has two fields and two placeholders and passes; a third "{}" would arrive with next
            // at 2, equal to the field count, and fail.
            if (next >= row.field_count || !displayable(row.field_slots[next].type)) {
                return false;
            }
            ++next;
        }
    }
    // Fields left over are accepted, since only placeholders without a field are refused. Send,
    // for example, has an error text but a message without "{}".
    return true;
}
// A placeholder cannot skip a field, so a value that should stay out of the message has to be
// declared after those that are shown.
static_assert(placeholders_have_fields());

}  // namespace

// The kind must be one of the declared enumerators: the number is used as an index without a range
// check, and a value cast from elsewhere could read past the table. The returned reference points
// into constant static data, so it stays valid for as long as the program runs and callers may
// keep it.
const KindDescriptor& describe(EngineError::Kind kind) noexcept {
    return KINDS[static_cast<std::size_t>(kind)];
}

// Gives a view of the whole table without copying it. The rows come in the enum's order,
// KIND_COUNT of them, so a position in the span equals the kind's number.
std::span<const KindDescriptor> all() noexcept {
    return KINDS;
}

}  // namespace razuvod::engine::kinds
