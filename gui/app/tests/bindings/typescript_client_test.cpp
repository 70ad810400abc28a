#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bindings/bindings.hpp"
#include "bindings/typescript_client.hpp"
#include "commands/command_table.hpp"

namespace razuvod::app::bindings {
namespace {

const std::string& client() {
    static const std::string text = typescript_client(collect_bindings());
    return text;
}

struct GoldenCase {
    std::string_view what;
    std::string_view excerpt;
};

// Three commands (a documented plain one, a fallible one with a nullable argument sent under
// camelCase keys, the one without a result), one event channel and its payload type.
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

TEST(TypeScriptClient, SendsEachArgumentUnderTheKeyTheDispatcherReads) {
    const Bindings bindings = collect_bindings();
    const auto entries = commands::command_table().entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string keys;
        for (const commands::ParamInfo& param : entries[i].params) {
            if (param.kind == commands::ParamKind::Argument) {
                keys += keys.empty() ? "" : ", ";
                keys += param.key;
            }
        }
        const std::string call = "shim().invoke(\"" + std::string(entries[i].name) + "\"" +
                                 (keys.empty() ? ")" : ", { " + keys + " })");
        EXPECT_NE(client().find(call), std::string::npos) << call;
    }
}

TEST(TypeScriptClient, HasOneFunctionPerCommandAndOneChannelPerEvent) {
    const Bindings bindings = collect_bindings();
    std::size_t functions = 0;
    std::size_t channels = 0;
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
    EXPECT_TRUE(client().ends_with(";\n"));
}

}  // namespace
}  // namespace razuvod::app::bindings
