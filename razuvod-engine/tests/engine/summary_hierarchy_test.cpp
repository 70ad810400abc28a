/*
 * Tests how intermediate summaries are condensed level by level: level 0 holds them as pushed, and
 * the result of each batch is appended to the level above. Each level has a cursor that counts the
 * nodes already moved up, and the final input is read from the cursors on. Budget, estimate and
 * merge requests go to a fake service answered by ScriptedModel. maybe_compact(false) is the live
 * step, held back by size thresholds and by the transcriber's backlog; maybe_compact(true) is the
 * final one, which ignores both.
 */
#include "engine/event_loop/task/transcript_summarize/summary_hierarchy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/testing/fake_service.hpp"
#include "error/engine_error.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using razuvod::test_support::ok;

// A summary model whose budget and estimate the test sets; a merge answers "[a+b+...]" of
// its inputs, or fails while failures are left.
struct ScriptedModel {
    // With nullopt the model answers that it has no number, which sends the hierarchy back to
    // counting characters.
    OptionalTokenCount budget;
    OptionalTokenCount tokens;
    int failing_merges = 0;

    std::mutex mutex;
    std::vector<Texts> merges;

    // Returns a copy, so the test can inspect the merges after the lock is released.
    std::vector<Texts> merged() {
        std::lock_guard lock(mutex);
        return merges;
    }

    void answer(LLMEvent event) {
        std::lock_guard lock(mutex);
        if (auto* get =
                std::get_if<LLMEvent::GetSummaryMultipleDefaultTokenBudget>(&event.request)) {
            (void)get->reply.send(budget);
        } else if (auto* estimate =
                       std::get_if<LLMEvent::EstimateSummaryMultipleDefaultInputTokens>(
                           &event.request)) {
            (void)estimate->reply.send(tokens);
        } else if (auto* merge =
                       std::get_if<LLMEvent::CreateSummaryMultipleDefault>(&event.request)) {
            // A failing merge returns before it is recorded, so `merges` holds only the successful
            // ones.
            if (failing_merges > 0) {
                --failing_merges;
                (void)merge->reply.send(fail(EngineError::llm_timeout("summary")));
                return;
            }
            merges.push_back(merge->summaries);
            std::string text = "[";
            for (const std::string& part : merge->summaries) {
                // Two bytes of each part are enough to recognise it: inputs "aaaa" and "bbbb" give
                // "[aa+bb]". The size check leaves out the plus sign before the first part, when
                // the text is still just the bracket.
                text += (text.size() > 1 ? "+" : "") + part.substr(0, 2);
            }
            (void)merge->reply.send(text + "]");
        }
    }
};

class SummaryHierarchyTest : public ::testing::Test {
  protected:
    // Without a backlog function there is no transcriber to wait for, and live steps depend on
    // size alone.
    SummaryHierarchy hierarchy(std::optional<TranscriberBacklog> backlog = std::nullopt) {
        return SummaryHierarchy(llm.sender(), std::move(backlog));
    }

    // Appends intermediate summaries of the given lengths, each text starting with its
    // letter (a, b, ...), one minute each.
    void push(SummaryHierarchy& into, const std::vector<std::size_t>& lengths) {
        for (std::size_t length : lengths) {
            // The counter belongs to the fixture, so letters, ids and times run on across push()
            // calls and across hierarchies in one test. The first node is "a" with id 1 from 0 to
            // 60 seconds, the second "b" with id 2 from 60 to 120.
            const char letter = static_cast<char>('a' + next_id_ % 26);
            ++next_id_;
            into.push_intermediate_summary(
                TranscriptSummaryV1{.id = next_id_,
                                    .summary = std::string(length, letter),
                                    .global_start = 60.0 * static_cast<double>(next_id_ - 1),
                                    .global_end = 60.0 * static_cast<double>(next_id_)});
        }
    }

    static std::vector<std::size_t> level_sizes(const SummaryHierarchy& h) {
        std::vector<std::size_t> sizes;
        for (const SummaryHierarchyLevel& level : h.levels()) {
            sizes.push_back(level.size());
        }
        return sizes;
    }

    ScriptedModel model;
    // Declared after `model`, which its callback uses: the service is then built later and
    // destroyed earlier than the model.
    testing::FakeService<LLMEvent> llm{[this](LLMEvent event) { model.answer(std::move(event)); }};
    std::int64_t next_id_ = 0;
};

TEST_F(SummaryHierarchyTest, TheTokenThresholdIsAShareOfTheBudgetWithinBounds) {
    struct Case {
        std::uint64_t budget;
        std::uint64_t threshold;
    };
    // One case for each branch, with a share of 55 percent: 550 of 1000 is raised to the lower
    // bound 1024, 2200 of 4000 is taken as it is, and 5500 of 10000 is cut to the upper bound
    // 4096.
    for (const Case c : {Case{1000, 1024}, Case{4000, 2200}, Case{10000, 4096}}) {
        SCOPED_TRACE(c.budget);
        EXPECT_FALSE(SummaryHierarchy::should_compact_by_token_ratio(c.threshold - 1, c.budget));
        EXPECT_TRUE(SummaryHierarchy::should_compact_by_token_ratio(c.threshold, c.budget));
    }
}

TEST_F(SummaryHierarchyTest, TheLiveDecisionAsksTheModelAndFallsBackToCharacters) {
    struct Case {
        std::string name;
        OptionalTokenCount budget;
        OptionalTokenCount tokens;
        std::vector<std::size_t> lengths;
        bool compacts;
    };
    // Where there is no usable budget, the token count contradicts the characters on purpose, 9999
    // with too few and 0 with enough, to show that it is ignored. A budget of 0 counts as none.
    // The last two rows turn this round: 4000 characters stay put at 2199 tokens, while 20
    // characters are compacted at 2200.
    const std::vector<Case> cases = {
        {"no budget, 3999 characters", std::nullopt, 9999, {1000, 1000, 1000, 999}, false},
        {"no budget, 4000 characters", std::nullopt, 0, {1000, 1000, 1000, 1000}, true},
        {"budget 0, 3999 characters", 0, 9999, {1000, 1000, 1000, 999}, false},
        {"budget 0, 4000 characters", 0, 0, {1000, 1000, 1000, 1000}, true},
        {"no estimate, 3999 characters", 4000, std::nullopt, {1000, 1000, 1000, 999}, false},
        {"no estimate, 4000 characters", 4000, std::nullopt, {1000, 1000, 1000, 1000}, true},
        {"estimate below the threshold", 4000, 2199, {1000, 1000, 1000, 1000}, false},
        {"estimate at the threshold", 4000, 2200, {10, 10}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.budget = c.budget;
        model.tokens = c.tokens;
        SummaryHierarchy h = hierarchy();
        push(h, c.lengths);
        ok(h.maybe_compact(false));
        // The second level comes into being with the first batch moved up, so the number of levels
        // tells whether the step did anything.
        EXPECT_EQ(h.levels().size(), c.compacts ? 2U : 1U);
    }
}

TEST_F(SummaryHierarchyTest, OnlyACaughtUpTranscriberAllowsLiveCompaction) {
    model.budget = std::nullopt;
    struct Case {
        std::chrono::nanoseconds backlog;
        bool compacts;
    };
    // The limit is inclusive: exactly 20 seconds still counts as caught up, one nanosecond more
    // does not.
    for (const Case c : {Case{20s, true}, Case{20s + 1ns, false}}) {
        SCOPED_TRACE(c.backlog.count());
        SummaryHierarchy h = hierarchy([backlog = c.backlog] { return backlog; });
        // With no budget, 4000 characters are enough to compact, so only the backlog decides the
        // outcome.
        push(h, {1000, 1000, 1000, 1000});
        EXPECT_EQ(h.is_transcriber_caught_up(), c.compacts);
        ok(h.maybe_compact(false));
        EXPECT_EQ(h.levels().size(), c.compacts ? 2U : 1U);
        // The final compaction does not wait for the transcriber.
        ok(h.maybe_compact(true));
        // Three nodes of 1000 fit into a batch of 3500 characters and a fourth does not, so the
        // cursor ends at 3 either way. In the first case the live step took it there, in the
        // second the final one.
        EXPECT_EQ(h.cursors().front(), 3U);
    }
}

TEST(SummaryHierarchyBatchTest, ABatchHoldsAtMost3500CharactersFromItsStart) {
    // Repeats a string and not a char, because one character such as "あ" takes three bytes in
    // UTF-8.
    const auto node = [](std::size_t count, const std::string& character) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += character;
        }
        return SummaryHierarchyNode{.summary_id = std::nullopt, .text = text};
    };
    struct Case {
        std::string name;
        SummaryHierarchyLevel nodes;
        std::size_t start;
        std::optional<std::size_t> batch_len;
    };
    // 1750 + 1750 is exactly 3500 and fits, 1750 + 1751 is one too many and ends the batch after
    // the first node. The three-byte row holds 10500 bytes and still fits, so characters are what
    // counts. A first node above the limit is returned alone; refusing it would leave the cursor
    // stuck there.
    const std::vector<Case> cases = {
        {"exactly 3500 characters", {node(1750, "a"), node(1750, "b"), node(1, "c")}, 0, 2},
        {"one character more", {node(1750, "a"), node(1751, "b")}, 0, 1},
        {"characters of three bytes count once", {node(1750, "あ"), node(1750, "い")}, 0, 2},
        {"a longer node alone", {node(3600, "a"), node(1, "b")}, 0, 1},
        {"from the start on", {node(3600, "a"), node(1, "b"), node(1, "c")}, 1, 2},
        {"past the end", {node(1, "a")}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SummaryHierarchyLevel> batch =
            SummaryHierarchy::next_batch_from_cursor(c.nodes, c.start);
        // Past the end there is no batch at all, not an empty one. This has to be an ASSERT, since
        // the comparison below dereferences both optionals.
        ASSERT_EQ(batch.has_value(), c.batch_len.has_value());
        if (batch) {
            EXPECT_EQ(*batch, SummaryHierarchyLevel(c.nodes.begin() + c.start,
                                                    c.nodes.begin() + c.start + *c.batch_len));
        }
    }
}

TEST_F(SummaryHierarchyTest, ALoneLastNodeWaitsAndIsMergedOnceAnotherArrives) {
    SummaryHierarchy h = hierarchy();
    push(h, {100});
    // Even the final compaction leaves a single remaining node where it is and asks the model for
    // nothing.
    ok(h.maybe_compact(true));
    EXPECT_EQ(level_sizes(h), std::vector<std::size_t>{1});
    EXPECT_TRUE(model.merged().empty());

    // 100 + 3400 characters make exactly 3500, so the waiting node and the new one share a batch.
    push(h, {3400});
    ok(h.maybe_compact(true));
    EXPECT_EQ(level_sizes(h), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(model.merged().size(), 1U);
    const SummaryHierarchyNode& merged = h.levels()[1][0];
    // A merged node has no summary id and spans its inputs, from the start of the first at 0
    // seconds to the end of the last at 120.
    EXPECT_EQ(merged.summary_id, std::nullopt);
    EXPECT_EQ(merged.text, "[aa+bb]");
    EXPECT_EQ(merged.global_start, 0.0);
    EXPECT_EQ(merged.global_end, 120.0);
    // The new top node is a lone last node in its turn.
    EXPECT_EQ(h.cursors(), (std::vector<std::size_t>{2, 0}));
}

TEST_F(SummaryHierarchyTest, ALongNodeMovesUpAloneAtNoCostAndThePairAfterItIsMerged) {
    model.budget = std::nullopt;
    SummaryHierarchy h = hierarchy();
    // The 4101 characters pass the fallback threshold of 4000. The first node exceeds a batch by
    // itself and moves up unchanged without a model call, so the same step goes on and merges the
    // pair of 300.
    push(h, {3501, 300, 300});
    ok(h.maybe_compact(false));
    ASSERT_EQ(level_sizes(h), (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(h.levels()[1][0], h.levels()[0][0]);
    EXPECT_EQ(h.levels()[1][1].text, "[bb+cc]");
    EXPECT_EQ(model.merged().size(), 1U);
}

TEST_F(SummaryHierarchyTest, ALiveStepMergesOneBatchAtTheLowestLevelThatHasOne) {
    model.budget = std::nullopt;
    SummaryHierarchy h = hierarchy();
    push(h, {1500, 1500, 1500, 1500, 1500, 1500, 1500});
    // Two nodes of 1500 fit into a batch and a third would make 4500, so three steps use up six
    // nodes. The seventh is alone and waits, and the fourth step turns to level 1, whose three
    // short merged texts fit into one batch.
    const std::vector<std::vector<std::size_t>> sizes_after_each_step = {
        {7, 1}, {7, 2}, {7, 3}, {7, 3, 1}};
    for (std::size_t step = 0; step < sizes_after_each_step.size(); ++step) {
        SCOPED_TRACE(step);
        ok(h.maybe_compact(false));
        EXPECT_EQ(level_sizes(h), sizes_after_each_step[step]);
        // One model call for each live step, which bounds the work a step can cause.
        EXPECT_EQ(model.merged().size(), step + 1);
    }
    EXPECT_EQ(h.cursors(), (std::vector<std::size_t>{6, 3, 0}));
}

TEST_F(SummaryHierarchyTest, TheFinalInputReadsEachLevelFromItsCursorInSessionOrder) {
    SummaryHierarchy empty = hierarchy();
    EXPECT_TRUE(empty.final_input().empty());

    SummaryHierarchy pair = hierarchy();
    push(pair, {10, 10});
    ok(pair.maybe_compact(true));
    // The level 0 cursor stands past both nodes, so their own texts must not appear again beside
    // the merged one.
    EXPECT_EQ(pair.final_input(), std::vector<std::string>{"[aa+bb]"});

    SummaryHierarchy tail = hierarchy();
    push(tail, {1500, 1500, 1500});
    ok(tail.maybe_compact(true));
    // The letters continue from the pair above, hence c, d and e. The merged text comes first
    // because it covers the earlier part of the session; the node left on level 0 follows it.
    EXPECT_EQ(tail.final_input(), (std::vector<std::string>{"[cc+dd]", std::string(1500, 'e')}));
}

TEST_F(SummaryHierarchyTest, AFailedMergeKeepsTheCursorAndIsTriedAgain) {
    SummaryHierarchy h = hierarchy();
    push(h, {10, 10});
    model.failing_merges = 1;
    const Result<void> failed = h.maybe_compact(true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::LLMTimeout));
    // The cursor may move only after a merge has succeeded. Had it moved on the failure, both
    // nodes would be missing from the final input with nothing in their place. No second level is
    // left behind either.
    EXPECT_EQ(h.cursors(), std::vector<std::size_t>{0});
    ok(h.maybe_compact(true));
    EXPECT_EQ(h.cursors(), (std::vector<std::size_t>{2, 0}));
}

}  // namespace
}  // namespace razuvod::engine
