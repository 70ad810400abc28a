/*
 * Drives the RAG loop of a real engine through its request functions, with scripted corpora in
 * place of searchers and scripted LLM loops in place of models. A configuration given to ensure
 * selects or builds a searcher, later requests go to the one in use, and the scripted corpora
 * record what reached them under the index of their build. The tests read those records to tell
 * which searcher served, what text it was asked for and whether anything was built. The fixture
 * owns both scripts and the engine, and a test that ends the engine itself must also empty the
 * optional that holds it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/event_loop/rag/rag_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/engine_error.hpp"
#include "facade/razuvod_engine.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/types/history_concat_query.hpp"
#include "runtime/select.hpp"
#include "scripted_llm_loops.hpp"
#include "services/event_loop/rag/rag_event_loop_state.hpp"
#include "services/event_loop/rag/testing/scripted_corpora.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine {
namespace {

using rag::HistoryRole;
using rag::HistoryTurn;
using test_support::ok;
using testing::ScriptedCorpora;

// The document id follows from the chunk id: hit("q1") belongs to "doc-q1".
rag::Hit hit(std::string chunk_id) {
    rag::Hit result;
    result.chunk_id = chunk_id;
    result.doc_id = "doc-" + chunk_id;
    return result;
}

std::vector<std::string> chunk_ids(const Result<RagHits>& hits) {
    // The error is read only when the check fails, since the streamed part isn't evaluated
    // otherwise. A failed result is reported here and then yields an empty list, so the caller's
    // comparison still runs.
    EXPECT_TRUE(hits) << hits.error().to_string();
    std::vector<std::string> ids;
    for (const rag::Hit& each : hits.value_or(RagHits{})) {
        ids.push_back(each.chunk_id);
    }
    return ids;
}

// The configuration of the corpus of one source root; roots differ by their manifest.
rag::RagConfig root(std::string name) {
    // Equal names give equal configurations, which is what lets a second ensure of root("a") find
    // the searcher of the first.
    rag::RagConfig config = rag::RagConfig::defaults();
    config.ingest_manifest_path = name + "/.razuvod_rag/manifest.json";
    return config;
}

rag::Document document(std::string id) {
    rag::Document result;
    result.id = std::move(id);
    // Reads result.id because the parameter has already been moved from.
    result.text = "text of " + result.id;
    return result;
}

// Returns void because the ASSERT macros need it. A fatal failure leaves only this helper, so the
// caller's loop goes on to its next request.
void expect_not_initialized(const Result<void>& outcome) {
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(root_is(outcome.error(), EngineError::Kind::NotInitialized));
    EXPECT_EQ(outcome.error().to_string(), "Not initialized: RAG\n");
}

// Both scripts are declared before the engine and so outlive it; the resolver handed to the engine
// points back into llm_loops.
class RagLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        RazuvodEngineOptions options;
        options.rag_searcher_factory = corpora.factory();
        // The resolver looks loops up when it is called, so a test may add its models after SetUp
        // as long as it does so before the first look-up.
        options.resolve_llm_sender = llm_loops.resolver();
        engine.emplace(RazuvodEngine::create(std::move(options)));
        loop = engine->rag();
    }
    void TearDown() override {
        // Tests that shut the engine down themselves leave the optional empty, which avoids a
        // second shutdown here.
        if (engine) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // Each request of the loop that needs a searcher, made with a void answer.
    std::vector<std::pair<std::string, std::function<Result<void>()>>> searcher_requests() const {
        // Drops the hits and keeps the error, so that retrievals fit the same void signature as
        // the writes.
        auto without_hits = [](Result<RagHits> hits) -> Result<void> {
            if (!hits) {
                return std::unexpected(std::move(hits.error()));
            }
            return {};
        };
        // The lambdas copy without_hits, which is local to this function, and reach the loop
        // through the fixture when they are called, not when the list is made.
        return {
            {"Retrieve", [=, this] { return without_hits(retrieve(*loop, "質問", 3)); }},
            {"RetrieveWithHistory",
             [=, this] { return without_hits(retrieve_with_history(*loop, "質問", {}, 3)); }},
            {"Ingest", [this] { return ingest(*loop, {document("a")}); }},
            {"PruneSources", [this] { return prune_sources(*loop, {"a.txt"}); }},
        };
    }

    // The hits each query text gets from the scripted corpora. "h1" stands under both the
    // rewritten question and the hypothetical answer, so a test can see how a chunk found by two
    // searches is merged. This map must stay ahead of corpora, which is initialized from it.
    std::map<std::string, std::vector<rag::Hit>> answers{
        {"質問", {hit("q1"), hit("q2")}},
        {"書き換えた質問", {hit("r1"), hit("h1")}},
        {"仮の回答", {hit("h1"), hit("q2")}},
    };
    ScriptedCorpora corpora{answers};
    ScriptedLlmLoops llm_loops;
    std::optional<RazuvodEngine> engine;
    std::optional<RagEventSender> loop;
};

TEST_F(RagLoopTest, RequestsThatNeedASearcherFailBeforeEnsureAndAfterReset) {
    for (const auto& [name, request] : searcher_requests()) {
        SCOPED_TRACE(name + " before Ensure");
        expect_not_initialized(request());
    }
    ASSERT_TRUE(ensure(*loop, root("a")));
    // Reset takes away the searcher that ensure just put in use, so the second round must fail
    // exactly like the first.
    ASSERT_TRUE(reset(*loop));
    for (const auto& [name, request] : searcher_requests()) {
        SCOPED_TRACE(name + " after Reset");
        expect_not_initialized(request());
    }
    // The requests were refused by the loop itself: none of them reached a corpus in either round.
    EXPECT_TRUE(corpora.ingested().empty());
    EXPECT_TRUE(corpora.pruned().empty());
    EXPECT_TRUE(corpora.searched().empty());
    // Reset without a searcher is no error either.
    EXPECT_TRUE(reset(*loop));
}

TEST_F(RagLoopTest, ASearcherIsBuiltOnlyForAConfigurationThatDiffersFromTheOnesKept) {
    ASSERT_TRUE(ensure(*loop, root("a")));
    // An equal configuration is recognized by value, even though it is a separate object.
    ASSERT_TRUE(ensure(*loop, root("a")));
    EXPECT_EQ(corpora.builds().size(), 1U);

    // Going back to a root ensured before takes its searcher again.
    ASSERT_TRUE(ensure(*loop, root("b")));
    ASSERT_TRUE(ensure(*loop, root("a")));
    const std::vector<ScriptedCorpora::Built> builds = corpora.builds();
    ASSERT_EQ(builds.size(), 2U);
    EXPECT_EQ(builds[0].config, root("a"));
    EXPECT_EQ(builds[1].config, root("b"));

    // The last one ensured serves.
    EXPECT_EQ(chunk_ids(retrieve(*loop, "質問", 5)), (std::vector<std::string>{"q1", "q2"}));
    ASSERT_TRUE(ensure(*loop, root("b")));
    EXPECT_EQ(chunk_ids(retrieve(*loop, "質問", 4)), (std::vector<std::string>{"q1", "q2"}));
    // The first number is the build index: 0 is root a and 1 is root b. The limits 5 and 4 differ
    // so that the two searches can't be mistaken for each other.
    EXPECT_EQ(corpora.searched(),
              (std::vector<ScriptedCorpora::Searched>{{0, "質問", 5}, {1, "質問", 4}}));
}

// A kept searcher is built again after anything that may have changed the files it read: a
// write through the searcher in use (it may share the corpus), a Reset (a corpus folder is
// about to go), or its eviction by newer configurations.
TEST_F(RagLoopTest, KeptSearchersGoWhenTheirCorpusMayHaveChanged) {
    // Each change runs while b is in use and a is merely kept, so a rebuild of a shows that the
    // change reached beyond the searcher in use.
    const struct Case {
        std::string what;
        std::function<Result<void>()> change;
    } cases[] = {
        {"Ingest", [this] { return ingest(*loop, {document("a")}); }},
        {"PruneSources", [this] { return prune_sources(*loop, {"a.txt"}); }},
        {"UpdateIndex", [this] { return update_index(*loop); }},
        {"Reset", [this] { return reset(*loop); }},
        {"eviction",
         [this]() -> Result<void> {
             // With a and b already there, this makes KEPT_SEARCHERS + 1 configurations, one too
             // many, and a is the one ensured longest ago. If the limit were 4, the loop would add
             // other-0 to other-2, the fifth configuration pushing a out.
             for (std::size_t n = 0; n < RagEventLoopState::KEPT_SEARCHERS - 1; ++n) {
                 RZ_TRY(ensure(*loop, root("other-" + std::to_string(n))));
             }
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so a and b are built anew for each case.
        ASSERT_TRUE(reset(*loop));
        ASSERT_TRUE(ensure(*loop, root("a")));
        ASSERT_TRUE(ensure(*loop, root("b")));
        ASSERT_TRUE(c.change());
        // Counted after the change because the eviction case builds searchers of its own; the
        // difference below then comes from the last ensure alone.
        const std::size_t before = corpora.builds().size();
        ASSERT_TRUE(ensure(*loop, root("a")));
        ASSERT_EQ(corpora.builds().size(), before + 1);
        EXPECT_EQ(corpora.builds().back().config, root("a"));
    }
    // Without a change both stay.
    ASSERT_TRUE(reset(*loop));
    ASSERT_TRUE(ensure(*loop, root("a")));
    ASSERT_TRUE(ensure(*loop, root("b")));
    const std::size_t before = corpora.builds().size();
    ASSERT_TRUE(ensure(*loop, root("a")));
    ASSERT_TRUE(ensure(*loop, root("b")));
    EXPECT_EQ(corpora.builds().size(), before);
}

TEST_F(RagLoopTest, AFailedRebuildKeepsTheSearcherInUse) {
    // The two roots fail at different stages, one while the searcher is built and one when it is
    // ensured, and the loop must keep its old searcher in both.
    corpora.fail_build_for(root("unbuildable"));
    corpora.fail_ensure_for(root("no stores"));
    ASSERT_TRUE(ensure(*loop, root("a")));

    for (const std::string name : {"unbuildable", "no stores"}) {
        SCOPED_TRACE(name);
        const Result<void> failed = ensure(*loop, root(name));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::InvalidParameter));
        // The question is asked after each failure, so a searcher lost by the first one isn't
        // hidden by the second.
        EXPECT_EQ(chunk_ids(retrieve(*loop, "質問", 2)), (std::vector<std::string>{"q1", "q2"}));
    }
    EXPECT_EQ(corpora.searched(),
              (std::vector<ScriptedCorpora::Searched>{{0, "質問", 2}, {0, "質問", 2}}));
    // The configuration in use is still the first one: ensuring it builds nothing.
    ASSERT_TRUE(ensure(*loop, root("a")));
    // The count takes in root a once and one of the two failed attempts. Had a failure replaced
    // the configuration in use or dropped its searcher, this ensure would have made it 3.
    EXPECT_EQ(corpora.builds().size(), 2U);
}

TEST_F(RagLoopTest, ASearchThatRunsOutOfMemoryFailsAloneAndTheNextOneIsAnswered) {
    corpora.exhaust_memory_on("大きすぎる質問");
    ASSERT_TRUE(ensure(*loop, root("a")));
    const Result<RagHits> failed = retrieve(*loop, "大きすぎる質問", 3);
    ASSERT_FALSE(failed);
    // From here on this local hides the function root, so configurations have to be made above
    // this line.
    const auto* root = downcast<rag::RagError>(failed.error().error());
    ASSERT_NE(root, nullptr) << failed.error().to_string();
    EXPECT_EQ(root->kind(), rag::RagError::Kind::OutOfMemory);
    // The same searcher answers without another ensure, so the failure stayed with its own
    // request.
    EXPECT_EQ(chunk_ids(retrieve(*loop, "質問", 2)), (std::vector<std::string>{"q1", "q2"}));
}

TEST_F(RagLoopTest, IngestAddsASliceAndPruneSourcesNamesTheFilesKept) {
    ASSERT_TRUE(ensure(*loop, root("a")));
    ASSERT_TRUE(ingest(*loop, {document("a.txt#0"), document("a.txt#1")}));
    ASSERT_TRUE(ingest(*loop, {document("b.txt#0")}));
    ASSERT_TRUE(prune_sources(*loop, {"b.txt"}));

    // Each ingest arrives as its own partial slice, in order and unmerged, and both go to build 0.
    EXPECT_EQ(corpora.ingested(), (std::vector<ScriptedCorpora::Ingested>{
                                      {0, rag::IngestScope::Partial, {"a.txt#0", "a.txt#1"}},
                                      {0, rag::IngestScope::Partial, {"b.txt#0"}}}));
    EXPECT_EQ(corpora.pruned(), (std::vector<ScriptedCorpora::Pruned>{{0, {"b.txt"}}}));
}

TEST_F(RagLoopTest, RetrieveWithHistorySearchesWhatTheConfigurationMakesOfTheConversation) {
    // The configurations below name no model, so this one loop stands behind the transformers. Its
    // reply to a rewrite is two blanks, which must count as no rewrite and leave the question as
    // it was.
    llm_loops.add(DEFAULT_MODEL, [](const llm::CompletionRequest& request) {
        // The rewriter's request carries a grammar; HyDE's does not.
        return Result<std::string>(request.parameter->grammar_gbnf ? "  " : "仮の回答");
    });
    const rag::HistoryConcatConfig concat{
        .max_turns = 2, .include_user = true, .include_assistant = true, .max_chars = 400};
    const std::vector<HistoryTurn> asked{{.text = "前の質問", .role = HistoryRole::User},
                                         {.text = "前の回答", .role = HistoryRole::Assistant}};
    // Without a user turn the rewriter has nothing to work from, and the search text must come
    // from concatenation instead.
    const std::vector<HistoryTurn> answers_only{
        {.text = "前の回答", .role = HistoryRole::Assistant}};
    struct Case {
        std::string name;
        bool rewriter = false;
        std::optional<rag::HistoryConcatConfig> history_concat;
        std::vector<HistoryTurn> history;
        std::string searched;
    };
    // The expected text is built with the library's own concatenation function, so these cases
    // check which path is taken and not how the joined text is laid out.
    const std::vector<Case> cases{
        {"neither rewriter nor concatenation", false, std::nullopt, asked, "質問"},
        {"a rewrite of blanks", true, std::nullopt, asked, "質問"},
        {"a rewriter without a user turn, with concatenation", true, concat, answers_only,
         rag::build_history_concat_query("質問", answers_only, concat)},
        {"concatenation", false, concat, asked,
         rag::build_history_concat_query("質問", asked, concat)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The case's name makes the root unique, so each case gets a searcher built for its own
        // settings.
        rag::RagConfig config = root(each.name);
        if (each.rewriter) {
            config.conditional_rewrite = rag::ConditionalRewriteConfig{};
        }
        config.history_concat = each.history_concat;
        ASSERT_TRUE(ensure(*loop, config));
        // The record grows over all cases, hence the comparison with the count from before. One
        // new entry also shows that no second query was searched.
        const std::size_t before = corpora.searched().size();

        ASSERT_TRUE(retrieve_with_history(*loop, "質問", each.history, 4));
        const std::vector<ScriptedCorpora::Searched> searched = corpora.searched();
        ASSERT_EQ(searched.size(), before + 1);
        EXPECT_EQ(searched.back().query, each.searched);
    }
    // Guards the third case: if concatenating an assistant turn gave back the bare question, the
    // case would pass even with concatenation skipped.
    ASSERT_NE(cases[2].searched, "質問");

    // Without a rewriter or concatenation the hits are those of Retrieve.
    ASSERT_TRUE(ensure(*loop, root("plain")));
    // Passing a history must change nothing when no setting makes use of it.
    EXPECT_EQ(ok(retrieve_with_history(*loop, "質問", asked, 4)), ok(retrieve(*loop, "質問", 4)));
}

TEST_F(RagLoopTest, EnsureAttachesTheTransformersTheConfigurationAsksForWithTheirModels) {
    // The three models give different replies, so a transformer wired to the wrong one would show
    // in the text that is searched.
    ScriptedLlm& hyde_model = llm_loops.add(AIModelType::LLMQwen3_1_7B, "仮の回答");
    ScriptedLlm& rewrite_model = llm_loops.add(AIModelType::Gemma4_E2B_IT, "書き換えた質問");
    // Present but not named by the configuration; it must receive no prompt.
    ScriptedLlm& default_model = llm_loops.add(DEFAULT_MODEL, "既定の答え");
    rag::RagConfig config = root("a");
    config.query_augment = rag::query_augment::Hyde{.model_type = AIModelType::LLMQwen3_1_7B};
    config.conditional_rewrite =
        rag::ConditionalRewriteConfig{.model_type = AIModelType::Gemma4_E2B_IT};
    ASSERT_TRUE(ensure(*loop, config));
    const ScriptedCorpora::Built built = corpora.builds().at(0);
    EXPECT_TRUE(built.augmenter);
    EXPECT_TRUE(built.rewriter);
    EXPECT_FALSE(built.history_concat);

    // HyDE widens the rewritten question: the pipeline sees it and its hypothetical answer.
    const Result<RagHits> hits = retrieve_with_history(
        *loop, "それは？", {{.text = "前の質問", .role = HistoryRole::User}}, 3);
    // The rewritten question finds r1, h1 and the hypothetical answer finds h1, q2. Only h1 is in
    // both lists, so it moves ahead of r1, and the three distinct chunks just fill the limit of 3.
    EXPECT_EQ(chunk_ids(hits), (std::vector<std::string>{"h1", "r1", "q2"}));
    EXPECT_EQ(corpora.searched(), (std::vector<ScriptedCorpora::Searched>{{0, "書き換えた質問", 3},
                                                                          {0, "仮の回答", 3}}));
    // One prompt each: the rewrite runs once, and the hypothetical answer is written once for its
    // result.
    EXPECT_EQ(hyde_model.prompts().size(), 1U);
    EXPECT_EQ(rewrite_model.prompts().size(), 1U);
    EXPECT_TRUE(default_model.prompts().empty());

    // A configuration without them searches the question as asked.
    ASSERT_TRUE(ensure(*loop, root("b")));
    const ScriptedCorpora::Built plain = corpora.builds().at(1);
    EXPECT_FALSE(plain.augmenter);
    EXPECT_FALSE(plain.rewriter);
}

TEST_F(RagLoopTest, FinishEndsTheLoopAndLaterRequestsFindItGone) {
    ASSERT_TRUE(ensure(*loop, root("a")));
    ASSERT_TRUE(finish(*loop));
    // Ends while the engine and this test still hold senders.
    rt::select_biased({loop->when_closed()});
    // Read only after the loop has closed, so the line is already in the log; exactly one is
    // expected.
    EXPECT_EQ(sink->count_starting_with("Singleton event loop RAG finished"), 1U);
    // The sender is still held, yet the request must come back with an error instead of waiting
    // for an answer.
    const Result<RagHits> late = retrieve(*loop, "質問", 3);
    ASSERT_FALSE(late);
    EXPECT_TRUE(root_is(late.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(late.error().to_string(), "Not available RAG\n");
    // The engine's own shutdown finds the loop already ended.
    std::move(*engine).shutdown();
    // Leaves the optional empty so that TearDown doesn't shut the engine down again.
    engine.reset();
}

TEST_F(RagLoopTest, ShutdownEndsTheLoopWhileAnotherTaskKeepsAskingThroughItsCopy) {
    ASSERT_TRUE(ensure(*loop, root("a")));
    std::promise<void> asking;
    std::optional<ErrorStack> last;
    // The thread owns a copy of the sender, which stays alive after the engine is gone. The
    // promise and the error are shared by reference, so both must outlive the join.
    std::thread holder([copy = *loop, &asking, &last] {
        Result<RagHits> hits = retrieve(copy, "質問", 1);
        // Signals after the first answer, so shutdown begins while the thread is in the middle of
        // its questions.
        asking.set_value();
        // Only an error ends this loop. If shutdown waited for every sender to go away, neither
        // side would finish and the test would hang.
        while (hits) {
            hits = retrieve(copy, "質問", 1);
        }
        last = std::move(hits.error());
    });
    asking.get_future().wait();

    std::move(*engine).shutdown();
    engine.reset();
    // The thread writes last just before it ends; joining first makes it visible here without a
    // lock.
    holder.join();
    ASSERT_TRUE(last);
    EXPECT_TRUE(is_loop_gone(*last)) << last->to_string();
}

}  // namespace
}  // namespace razuvod::engine
