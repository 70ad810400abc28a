/*
 * Checks how failures of background LLM work are sorted between a callback, the calling loop and a
 * collector of errors. A periodic step's outcome is either passed back or turned into a report
 * that ends the work, while the final step has no caller left and settles its outcome itself.
 * Answers cut off at the length limit are counted per step and per item, and they count as a
 * failure to report once enough come in a row. The tests drive one report object through such
 * sequences and look at what each destination received.
 */
#include "engine/event_loop/task/background_llm_failure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collected_errors.hpp"
#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "llm/completion_error.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {
namespace {

using Kind = EngineError::Kind;

// Each stack must have an EngineError at its root, because the pointer is used unchecked. Errors
// built from a CompletionError are therefore tested with is_cut_answer instead.
std::vector<Kind> kinds_of(const std::vector<ErrorStack>& errors) {
    std::vector<Kind> kinds;
    for (const ErrorStack& error : errors) {
        kinds.push_back(root_engine_error(error)->kind());
    }
    return kinds;
}

// Pairs a report with the list its callback fills. The callback holds its own share of the list,
// so the list lives as long as either. It is installed in the constructor body because reported is
// initialised after report. Without a callback the list stays empty.
struct Sorting {
    TerminalFailureReport report;
    std::shared_ptr<std::vector<ErrorStack>> reported = std::make_shared<std::vector<ErrorStack>>();

    explicit Sorting(bool with_callback, std::size_t cut_steps_to_report = 1)
        : report(cut_steps_to_report) {
        if (with_callback) {
            report.set_callback(std::make_shared<const std::function<void(ErrorStack)>>(
                [seen = reported](ErrorStack error) { seen->push_back(std::move(error)); }));
        }
    }
};

struct Case {
    std::string name;
    EngineError error;
    bool with_callback;
    // Reported through the callback; otherwise left to the loop (from a step) or collected
    // (from the final step), except NotAvailable, which the final step drops.
    bool terminal;
};

// The same recovery error appears with and without a callback, and only the first counts as
// reported: with nobody to tell, a terminal failure is treated like the rest.
std::vector<Case> cases() {
    return {
        {"worker died", EngineError::llm_fatal_process(137, "died", "died"), true, true},
        {"recovery required", EngineError::llm_recovery_required(), true, true},
        {"recovery exhausted", EngineError::llm_automatic_recovery_exhausted(), true, true},
        {"retry failed", EngineError::llm_postprocess_retry_failed(), true, true},
        {"terminal without a callback", EngineError::llm_recovery_required(), false, false},
        {"a loop is gone", EngineError::not_available("LLM"), true, false},
        {"another failure", EngineError::llm_timeout("summary"), true, false},
    };
}

TEST(BackgroundLlmFailureTest, AStepsTerminalFailureIsReportedOnceAndEndsThePeriodicWork) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Sorting sorting(c.with_callback);
        // Passes a copy, since the case's error is needed again for the comparisons below. A
        // reported failure comes back as success holding true, which ends the periodic work; the
        // others come back as the error itself.
        const Result<bool> sorted = sorting.report.sort_step_outcome(fail(EngineError(c.error)));
        EXPECT_EQ(sorting.report.reported(), c.terminal);
        EXPECT_EQ(sorting.reported->size(), c.terminal ? 1U : 0U);
        if (c.terminal) {
            ASSERT_TRUE(sorted);
            EXPECT_TRUE(*sorted);
            EXPECT_EQ(kinds_of(*sorting.reported), std::vector<Kind>{c.error.kind()});
        } else {
            ASSERT_FALSE(sorted);
            EXPECT_EQ(root_engine_error(sorted.error())->kind(), c.error.kind());
        }
    }
}

TEST(BackgroundLlmFailureTest, AFinalStepSettlesEveryFailureItself) {
    // Must exist before the first outcome is settled, as it receives the errors that no callback
    // takes. Each drain empties it, so a case sees only its own errors.
    testing::CollectedErrors collected;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Sorting sorting(c.with_callback);
        sorting.report.settle_final_outcome(fail(EngineError(c.error)));
        EXPECT_EQ(sorting.reported->size(), c.terminal ? 1U : 0U);
        const bool dropped = c.error.kind() == Kind::NotAvailable;
        EXPECT_EQ(kinds_of(collected.drain()),
                  c.terminal || dropped ? std::vector<Kind>{} : std::vector<Kind>{c.error.kind()});
    }
}

TEST(BackgroundLlmFailureTest, AFinalStepDropsTheReplyOfAClosedLoop) {
    testing::CollectedErrors collected;
    Sorting sorting(true);
    // A reply that cannot arrive because its loop has closed reaches the report as an error stack,
    // and is neither reported nor collected.
    sorting.report.settle_final_outcome(std::unexpected(to_error_stack(rt::OneshotRecvError{})));
    EXPECT_TRUE(sorting.reported->empty());
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// Returns the bare unexpected value, which converts to both Result<bool> for a step and
// Result<void> for the final outcome.
std::unexpected<ErrorStack> cut_answer() {
    return fail(llm::CompletionError(llm::CompletionError::Kind::LengthLimit));
}

// Gives the cut answer the type Result<bool>, so that both branches of the conditional in the step
// loop agree.
Result<bool> cut_step() {
    return cut_answer();
}

// Below the limit a cut step comes back as success holding false, so the work goes on and tries
// again. With a limit of 2, cut, success, cut is not reported, because the success sets the count
// back to zero.
TEST(BackgroundLlmFailureTest, CutAnswersAreReportedOnceTheyKeepComingInARow) {
    struct CutCase {
        std::string name;
        std::size_t steps_to_report;
        // Each step's outcome: a cut answer, else success.
        std::vector<bool> cut;
        // The sorted outcome of the last step, and whether the run was reported by then.
        bool last_sorted;
        bool reported;
    };
    const CutCase cases[] = {
        {"one step allowed", 1, {true}, true, true},
        {"the next step tries again", 2, {true}, false, false},
        {"a second in a row", 2, {true, true}, true, true},
        {"a success between", 2, {true, false, true}, false, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sorting sorting(true, c.steps_to_report);
        Result<bool> sorted = false;
        for (const bool cut : c.cut) {
            // Only the last outcome is kept; the earlier steps matter through the count they leave
            // in the report.
            sorted = sorting.report.sort_step_outcome(cut ? cut_step() : Result<bool>(false));
        }
        ASSERT_TRUE(sorted) << sorted.error();
        EXPECT_EQ(*sorted, c.last_sorted);
        EXPECT_EQ(sorting.report.reported(), c.reported);
        ASSERT_EQ(sorting.reported->size(), c.reported ? 1U : 0U);
        if (c.reported) {
            EXPECT_TRUE(is_cut_answer(sorting.reported->front()));
        }
    }
}

TEST(BackgroundLlmFailureTest, ACutAnswerOfTheFinalStepIsReportedAndWithoutACallbackCollected) {
    testing::CollectedErrors collected;
    // The limit is 2, yet a single cut answer in the final step is reported, since no later step
    // could make it a run.
    Sorting reporting(true, 2);
    reporting.report.settle_final_outcome(Result<void>(cut_answer()));
    EXPECT_EQ(reporting.reported->size(), 1U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());

    // Without a callback the step's cut answer goes back to the loop as an error even though the
    // limit of 1 is reached.
    Sorting silent(false);
    const Result<bool> sorted = silent.report.sort_step_outcome(cut_step());
    ASSERT_FALSE(sorted);
    EXPECT_TRUE(is_cut_answer(sorted.error()));
    silent.report.settle_final_outcome(Result<void>(cut_answer()));
    EXPECT_EQ(collected.drain().size(), 1U);
}

// The literal lists fit a limit of three. Two cut, one done, two cut never reaches it, so the task
// goes on and the end reports all 4 cut items. In the last case the earlier cut item is left out:
// the report gives the run of three that stopped the task, not 4.
TEST(BackgroundLlmFailureTest, CutItemsStopTheTaskOnlyInARunAndAreToldOnce) {
    struct ItemCase {
        std::string name;
        // Each item: cut, else done with the model's answer.
        std::vector<bool> cut;
        // Whether the last item stopped the task; the report, as items and stopped.
        bool stopped;
        std::pair<std::size_t, bool> report;
    };
    const std::size_t run = CUT_ITEMS_IN_A_ROW_TO_STOP;
    const ItemCase cases[] = {
        {"one cut item, told at the end", {true}, false, {1, false}},
        {"a done item breaks the run", {true, true, false, true, true}, false, {4, false}},
        {"a run stops the task", std::vector<bool>(run, true), true, {run, true}},
        {"the run after a done item", {true, false, true, true, true}, true, {run, true}},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sorting sorting(true);
        bool stopped = false;
        for (const bool cut : c.cut) {
            // The stop must come exactly at the last item; an earlier one fails here instead of
            // passing unnoticed.
            ASSERT_FALSE(stopped) << "an item after the stop";
            if (cut) {
                stopped = sorting.report.item_cut();
            } else {
                sorting.report.item_done();
            }
        }
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(sorting.report.reported(), c.stopped);
        // A stop has already reported through the callback. Otherwise the count is told only when
        // the final outcome is settled, even a successful one, so this call is needed for the
        // single report expected next.
        if (!c.stopped) {
            sorting.report.settle_final_outcome({});
        }
        ASSERT_EQ(sorting.reported->size(), 1U);
        const ErrorStack& told = sorting.reported->front();
        EXPECT_TRUE(is_cut_answer(told));
        const auto* report = downcast<CutAnswersReport>(told.error());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(std::pair(report->items(), report->stopped()), c.report);
    }
}

// A step's false means carry on and comes back unchanged. With no cut items counted, settling a
// successful end tells the callback nothing.
TEST(BackgroundLlmFailureTest, SuccessPassesThroughUnreported) {
    Sorting sorting(true);
    const Result<bool> sorted = sorting.report.sort_step_outcome(false);
    ASSERT_TRUE(sorted);
    EXPECT_FALSE(*sorted);
    sorting.report.settle_final_outcome({});
    EXPECT_FALSE(sorting.report.reported());
    EXPECT_TRUE(sorting.reported->empty());
}

}  // namespace
}  // namespace razuvod::engine
