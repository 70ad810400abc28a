/*
 * Checks the client text that typescript_client generates from the collected bindings. The text is
 * built once and searched as a plain string; it is not run as TypeScript. One test looks for fixed
 * excerpts, another rebuilds each invoke call from the command table, and the last compares the
 * number of functions and event channels with the bindings. Spacing and key order are part of what
 * is matched.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bindings/bindings.hpp"
#include "bindings/typescript_client.hpp"
#include "commands/command_table.hpp"

namespace razuvod::app::bindings {
namespace {

// The static is filled on the first call and returned by reference, so the tests read one text
// that stays valid until the process ends.
const std::string& client() {
    static const std::string text = typescript_client(collect_bindings());
    return text;
}

// An excerpt starts and ends with a line break, because its raw string opens just before one and
// closes just after one. A match therefore covers whole lines, indentation included.
struct GoldenCase {
    // Labels the failure output; the search doesn't use it.
    std::string_view what;
    std::string_view excerpt;
};

// Three commands (a documented plain one, a fallible one with a nullable argument sent under
// camelCase keys, the one without a result), one event channel and its payload type, and
// the chat message, source and source kind records.
constexpr GoldenCase GOLDEN[] = {
    {"get_show_git_branch_name", R"ts(
  /**
   * Gitのブランチ名を取得します。main/releaseブランチの場合は空文字列を返します。
   *
   * main/releaseブランチ以外は開発途中のバージョンであることを明示するため、
   * ブランチ名を表示します。
   */
  async getShowGitBranchName(): Promise<String> {
    return (await shim().invoke("get_show_git_branch_name")) as String;
  },
)ts"},
    {"transcript_search_transcript_content", R"ts(
  async transcriptSearchTranscriptContent(searchTerm: String, maxResults: number | null): Promise<Result<List<TranscriptTextSearchResult>, CommandError>> {
    return fallible<List<TranscriptTextSearchResult>>(shim().invoke("transcript_search_transcript_content", { searchTerm, maxResults }));
  },
)ts"},
    {"force_exit_system", R"ts(
  async forceExitSystem(): Promise<void> {
    await shim().invoke("force_exit_system");
  },
)ts"},
    {"llm-stream-end-event", R"ts(
  /**
   * LLMのストリームが終了したときに発行されるイベント
   */
  llmStreamEndEvent: uiEvent<LLMStreamEndEvent>("llm-stream-end-event"),
)ts"},
    {"LLMStreamEndEvent", R"ts(
/**
 * LLMのストリームが終了したときに発行されるイベント
 */
export type LLMStreamEndEvent = {
  streamKey: String;
};
)ts"},
    {"RagMessage", R"ts(
export type RagMessage = {
  /**
   * メッセージID（DB主キー）。
   */
  id: number;
  /**
   * ロール。
   */
  role: RagMessageRole;
  /**
   * 本文。
   */
  content: String;
  /**
   * 生成状態。
   */
  status: RagMessageStatus;
  /**
   * ストリーミング応答をフロントエンドの表示状態と対応づけるキー。
   */
  streamKey: String | null;
  /**
   * 作成日時（RFC3339）。
   */
  createdAt: String;
  /**
   * 検索に使用した（または関連づけられた）ソースID群。
   */
  sourceIds: List<number> | null;
  /**
   * 添付された文字起こし履歴（本文は検索に混ぜず、注記として使う想定）。
   */
  attachedTranscriptHistories: List<RagTranscriptHistoryAttachment> | null;
  /**
   * 添付された画像。
   */
  attachedImages: List<RagImageAttachment> | null;
  /**
   * 回答生成時に参照した情報のスナップショット。
   */
  references: List<RagReference> | null;
};
)ts"},
    {"RagSource", R"ts(
/**
 * RAG 取り込みソース。
 */
export type RagSource = {
  /**
   * DB 主キー。
   */
  id: number;
  /**
   * 表示名。
   */
  name: String;
  /**
   * ソース種別。
   */
  type: RagSourceType;
  /**
   * ピン留め（UI表示用）。
   */
  pinned: boolean;
  /**
   * このソースを参照しているチャット数。
   */
  chatCount: number;
  /**
   * 作成日時（RFC3339）。
   */
  createdAt: String;
  /**
   * インジェスト状態（DB上は nullable）。
   */
  ingestStatus: RagSourceStatus | null;
  /**
   * インデックス互換性バージョンにより再インデックスが必要かどうか。
   */
  needsReindex: boolean;
  /**
   * 前回インジェスト時の読み込み診断サマリ。
   */
  ingestReportSummary: IngestLoadReportSummary | null;
  /**
   * フォルダ等のパス（存在しないソース種別もある）。
   */
  path: String | null;
  /**
   * 外部ソースへの参照ID（MeetingRecordでは文字起こし履歴のsession_id）。
   */
  sourceRef: String | null;
  /**
   * 最後の取り込みが失敗した理由（バックエンドのエラー文）。成功後は null。
   */
  ingestError: String | null;
};
)ts"},
    {"RagSourceType", R"ts(
/**
 * ソース種別（UI/DB と合わせた表現）。
 */
export type RagSourceType =
  /**
   * フォルダ（ドキュメント取り込み対象）。
   */
  | "folder"
  /**
   * 議事録（文字起こし履歴から生成された最終議事録・分割要約）。
   */
  | "meetingRecord"
  /**
   * 全議事録（複数の文字起こし履歴から生成された議事録コレクション）。
   */
  | "meetingRecordCollection"
  /**
   * 音声（将来拡張）。
   */
  | "audio"
  /**
   * 動画（将来拡張）。
   */
  | "video"
  /**
   * カメラ（将来拡張）。
   */
  | "camera";
)ts"},
    {"Result", R"ts(
export type Result<T, E> =
  | {
    status: "ok";
    data: T;
  }
  | {
    status: "error";
    error: E;
  };
)ts"},
};

TEST(TypeScriptClient, MatchesTheGoldenExcerpts) {
    for (const GoldenCase& c : GOLDEN) {
        EXPECT_NE(client().find(c.excerpt), std::string::npos) << c.what << ":" << c.excerpt;
    }
}

// The expected calls come from the command table, not from the generator's own input, so a new
// table row is covered without an entry here.
TEST(TypeScriptClient, SendsEachArgumentUnderTheKeyTheDispatcherReads) {
    const Bindings bindings = collect_bindings();
    const auto entries = commands::command_table().entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string keys;
        for (const commands::ParamInfo& param : entries[i].params) {
            // Other kinds of parameter must not appear among the sent keys, or the search below
            // fails.
            if (param.kind == commands::ParamKind::Argument) {
                keys += keys.empty() ? "" : ", ";
                keys += param.key;
            }
        }
        // Without keys the call closes right after the name, as in
        // shim().invoke("force_exit_system"); otherwise an object follows, such as { searchTerm,
        // maxResults }. Starting at shim() makes the check fit both the await form and the
        // fallible wrapper.
        const std::string call = "shim().invoke(\"" + std::string(entries[i].name) + "\"" +
                                 (keys.empty() ? ")" : ", { " + keys + " })");
        EXPECT_NE(client().find(call), std::string::npos) << call;
    }
}

TEST(TypeScriptClient, HasOneFunctionPerCommandAndOneChannelPerEvent) {
    const Bindings bindings = collect_bindings();
    std::size_t functions = 0;
    std::size_t channels = 0;
    // The line break and two spaces tie a match to the start of a member's line. The search
    // resumes at at + 1, since resuming at at would find the same match forever.
    for (std::size_t at = client().find("\n  async "); at != std::string::npos;
         at = client().find("\n  async ", at + 1)) {
        ++functions;
    }
    for (std::size_t at = client().find(": uiEvent<"); at != std::string::npos;
         at = client().find(": uiEvent<", at + 1)) {
        ++channels;
    }
    EXPECT_EQ(functions, bindings.commands.size());
    EXPECT_EQ(channels, bindings.events.size());
    // The text must end with a semicolon and a single line break; a blank line at the end would
    // fail.
    EXPECT_TRUE(client().ends_with(";\n"));
}

}  // namespace
}  // namespace razuvod::app::bindings
