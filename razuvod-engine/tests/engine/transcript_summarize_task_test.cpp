/*
 * Runs TranscriptSummarizeTask against a fake model whose answers show their inputs, over
 * recordings stored on disk with a hand-driven clock. Running steps turn new speech into
 * intermediate summaries; the final phase first completes these and then merges them, or takes
 * over a single one, as the final summary. SummaryModel logs the requests and fails or cuts
 * answers on demand, while Recording holds one session and what the task's callbacks received. The
 * model is shared by the cases of a test, so those count requests from a starting value or look at
 * the last one. The start and end notifications are read from the broadcast bus up to a marker.
 */
#include "engine/event_loop/task/transcript_summarize/transcript_summarize_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collected_errors.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "llm/completion_error.hpp"
#include "observed.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"
#include "session_on_disk.hpp"
#include "testing/ok.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using razuvod::test_support::ok;

// Makes the model's answers readable: the texts "a" and "b" become "a|b", so a summary or merge
// shows what it was made from and in which order.
std::string joined(const Texts& texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += (out.empty() ? "" : "|") + text;
    }
    return out;
}

// The summary model: a summary of texts answers "S(a|b)", a merge "M(a|b)"; the next requests
// of either kind fail with the queued errors first. Recoveries succeed.
struct SummaryModel {
    // Guards the request logs and the queued failures, since the fake service answers on its own
    // loop while the test reads and sets them.
    std::mutex mutex;
    // Counts the tasks that hold the model, so that tests can check that each lease is given back.
    TaskAssignerCounter leases;
    std::vector<Texts> summaries;
    std::vector<Texts> merges;
    std::deque<EngineError> failures;
    // The next answers of either kind that are cut by their bound, before the failures.
    std::size_t cut_answers = 0;

    // While set, a merge request waits at the gate, after counting its arrival; it counts its
    // passage too, after which the gate may go.
    std::atomic<const testing::Gate*> merge_gate{nullptr};
    testing::Observed<std::size_t> merges_arrived;
    testing::Observed<std::size_t> merges_passed;

    // Answers one request by its kind. Leases, recoveries and token budgets never fail; only
    // summaries and merges go through the queued failures.
    void answer(LLMEvent event) {
        // The wait at the gate comes before the lock is taken. Otherwise a held merge would also
        // block the test when it reads the logs.
        if (const testing::Gate* gate = merge_gate.load();
            gate != nullptr &&
            std::holds_alternative<LLMEvent::CreateSummaryMultipleDefault>(event.request)) {
            merges_arrived.update([](std::size_t& count) { ++count; });
            gate->wait();
            merges_passed.update([](std::size_t& count) { ++count; });
        }
        std::lock_guard lock(mutex);
        if (auto* lease = std::get_if<LLMEvent::GetTaskAssigner>(&event.request)) {
            (void)lease->reply.send(leases.assigner("TranscriptSummarize"));
        } else if (auto* recover = std::get_if<LLMEvent::Recover>(&event.request)) {
            (void)recover->reply.send(Result<void>());
        } else if (auto* budget = std::get_if<LLMEvent::GetSummaryMultipleDefaultTokenBudget>(
                       &event.request)) {
            (void)budget->reply.send(OptionalTokenCount{});
        } else if (auto* summary = std::get_if<LLMEvent::CreateSummaryDefault>(&event.request)) {
            // Logged before the answer is chosen, so attempts that fail or are cut are counted
            // too.
            summaries.push_back(summary->texts);
            (void)summary->reply.send(next_answer("S(" + joined(summary->texts) + ")"));
        } else if (auto* merge =
                       std::get_if<LLMEvent::CreateSummaryMultipleDefault>(&event.request)) {
            merges.push_back(merge->summaries);
            (void)merge->reply.send(next_answer("M(" + joined(merge->summaries) + ")"));
        }
    }

    // Picks the outcome of one request and uses it up. The caller must hold the mutex. With one
    // cut answer and one failure set, the first request is cut, the second fails and the third
    // succeeds.
    Result<std::string> next_answer(std::string text) {
        if (cut_answers > 0) {
            --cut_answers;
            return fail(llm::CompletionError(llm::CompletionError::Kind::LengthLimit));
        }
        if (failures.empty()) {
            return text;
        }
        EngineError failure = std::move(failures.front());
        failures.pop_front();
        return fail(std::move(failure));
    }

    std::vector<Texts> summary_requests() {
        // Returns a copy, which stays valid while the model goes on logging.
        std::lock_guard lock(mutex);
        return summaries;
    }
    std::vector<Texts> merge_requests() {
        std::lock_guard lock(mutex);
        return merges;
    }
    void fail_next(std::vector<EngineError> errors) {
        std::lock_guard lock(mutex);
        // Replaces errors still queued from before; it does not add to them.
        failures.assign(errors.begin(), errors.end());
    }
    void cut_next(std::size_t count) {
        std::lock_guard lock(mutex);
        cut_answers = count;
    }
};

// Builds an empty notification of the type just to read its tag, so the type has to be
// default-constructible.
template <class T>
std::uint8_t tag_of() {
    return NotificationType(T{}).tag();
}

// A frame is the start and end pair that must surround a phase. This one belongs to a running
// step.
const std::vector<std::uint8_t> STEP_FRAME = {tag_of<NotificationType::SummarizingStarted>(),
                                              tag_of<NotificationType::SummarizingFinished>()};
const std::vector<std::uint8_t> FINAL_FRAME = {
    tag_of<NotificationType::FinalSummarizingStarted>(),
    tag_of<NotificationType::FinalSummarizingFinished>()};

// One recording: its session, the step data its loop would hand the task, and what the
// task's callbacks received.
struct Recording {
    // Declared before the shared data, which takes its requests and its event receiver.
    testing::SessionOnDisk session{"razuvod-summarize-task"};
    std::filesystem::path save_dir = session.folder() / "out";
    // These channels stand in for the task's loop. Sending true on the first one tells a step that
    // the recording is finishing.
    rt::Watch<bool> finish{false};
    rt::Watch<std::monostate> wake{std::monostate{}};
    TranscriptBackgroundSharedData shared;
    // Summaries in the order the task announced them, final ones included.
    std::vector<TranscriptSummaryV1> announced;
    std::vector<ErrorStack> terminal_failures;

    // Keeps a pointer to the clock, which must therefore outlive the recording.
    explicit Recording(const rt::Clock& clock)
        : shared{.instance_sender = session.requests(),
                 .postprocess_receiver = ok(session.requests()->get_postprocess_event_receiver()),
                 .finish_sender = finish.sender,
                 .finish_receiver = finish.receiver,
                 .wake_sender = wake.sender,
                 .wake_receiver = wake.receiver,
                 .clock = &clock} {}

    const TranscriptInstanceRequests& instance() const { return *session.requests(); }

    // One transcription of one segment spoken from `start` to `end` (session seconds).
    std::int64_t speak(double start, double end, std::string text) {
        // The segment's own times start at zero while the global ones carry the place in the
        // session: speech from 100 to 200 s is stored as 0 to 100 locally.
        TranscriptDataV1 data{.transcript = {SegmentV1{.text = std::move(text),
                                                       .start = 0.0,
                                                       .end = end - start,
                                                       .global_start = start,
                                                       .global_end = end}}};
        return ok(insert(session.sender(), std::move(data))).transcription_id;
    }

    // Reads the stored intermediate or final summaries, whichever is asked for, fresh from the
    // session each time.
    std::vector<TranscriptSummaryV1> rows(bool is_final) const {
        std::vector<TranscriptSummaryV1> all = ok(instance().get_all_transcript_summaries());
        std::erase_if(all, [&](const TranscriptSummaryV1& s) { return s.is_final != is_final; });
        return all;
    }

    // The callbacks write into this recording, so it must outlive the task. The tests declare it
    // first for that reason.
    void install_callbacks(TranscriptSummarizeTask& task) {
        task.set_new_summary_callback(
            [this](TranscriptSummaryV1 summary) { announced.push_back(std::move(summary)); });
        task.set_terminal_failure_callback(std::make_shared<const std::function<void(ErrorStack)>>(
            [this](ErrorStack error) { terminal_failures.push_back(std::move(error)); }));
    }
};

class TranscriptSummarizeTaskTest : public ::testing::Test {
  protected:
    // Each call makes an independent task on the same model and folder. A second one for the same
    // recording plays the part of a restart.
    std::unique_ptr<TranscriptSummarizeTask> new_task(Recording& recording) {
        auto task = ok(
            TranscriptSummarizeTask::create(recording.save_dir, llm.sender(), std::nullopt, clock));
        recording.install_callbacks(*task);
        return task;
    }

    // Speaks the texts one after another, 300 s each from the start of the session, each
    // summarised by its own running step.
    static void summarise_each(Recording& recording, TranscriptSummarizeTask& task,
                               const std::vector<std::string>& texts) {
        double start = 0.0;
        for (const std::string& text : texts) {
            recording.speak(start, start + 300.0, text);
            start += 300.0;
            // 300 s of new speech is just enough for a running step to summarise without being
            // forced.
            ok(task.task(recording.shared));
        }
    }

    // The summarizing notifications broadcast since the last call, in order.
    std::vector<std::uint8_t> summarizing_notifications() {
        // The bus has no natural end, so a marker is sent through it. What was broadcast before
        // the marker comes out before it, and reading stops there without a timeout.
        NotificationCenter::spawn_notify(NotificationType::InstanceClosed{std::string(MARKER)});
        std::vector<std::uint8_t> seen;
        for (;;) {
            NotificationType notification = bus.recv().value();
            if (const auto* closed =
                    std::get_if<NotificationType::InstanceClosed>(&notification.value);
                closed != nullptr && closed->history_session_id == MARKER) {
                return seen;
            }
            const std::uint8_t tag = notification.tag();
            // Leaves out other notifications by range, which relies on the four summarizing tags
            // being consecutive, from the step's start to the final phase's end.
            if (tag >= STEP_FRAME.front() && tag <= FINAL_FRAME.back()) {
                seen.push_back(tag);
            }
        }
    }

    // Must not equal the id of a real session, or a genuine close would end the reading early.
    static constexpr std::string_view MARKER = "summarize test marker";

    testing::CollectedErrors collected;
    // Subscribed when the fixture is built, so nothing broadcast by the test body is missed.
    rt::BroadcastReceiver<NotificationType> bus = NotificationCenter::subscribe();
    rt::FakeClock clock;
    // Declared before the service that calls it, so the service is gone before the model is
    // destroyed.
    SummaryModel model;
    testing::FakeService<LLMEvent> llm{[this](LLMEvent event) { model.answer(std::move(event)); }};
};

// Any one of the three is enough: 300 s of speech not yet summarised, 90 s without new speech, or
// a finishing recording.
TEST_F(TranscriptSummarizeTaskTest, ARunningStepSummarisesOnceTheLeadTheIdleTimeOrTheFinishAsk) {
    struct Case {
        std::string name;
        double last_end;
        std::chrono::nanoseconds idle;
        bool finishing;
        bool summarises;
    };
    // The limits are inclusive. 299 s of lead with 89.9 s idle does nothing, but either 90 s idle
    // or 300 s of lead sets the step off.
    const std::vector<Case> cases = {
        {"299 s of lead, 89.9 s idle", 299.0, 89s + 900ms, false, false},
        {"299 s of lead, 90 s idle", 299.0, 90s, false, true},
        {"299 s of lead, finishing", 299.0, 0s, true, true},
        {"300 s of lead", 300.0, 0s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requests_before = model.summary_requests().size();
        Recording recording(clock);
        auto task = new_task(recording);
        recording.speak(0.0, 150.0, "a");
        const std::int64_t last = recording.speak(150.0, c.last_end, "b");
        // Moved on after the speech is stored, so the full span counts as idle time.
        clock.advance(c.idle);
        recording.finish.sender.send(c.finishing);

        EXPECT_EQ(ok(task->task(recording.shared)), false);
        // The pair of notifications is sent even by a step that finds nothing to summarise.
        EXPECT_EQ(summarizing_notifications(), STEP_FRAME);
        const std::vector<TranscriptSummaryV1> rows = recording.rows(false);
        if (!c.summarises) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(model.summary_requests().size(), requests_before);
            // The position must stay at zero, so that the next step still sees both
            // transcriptions.
            EXPECT_EQ(task->summarized_until(), 0.0);
            continue;
        }
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].summary, "S(a|b)");
        EXPECT_EQ(rows[0].global_start, 0.0);
        // The summary covers its input from the first start to the last end, and the task's
        // position moves to that same end.
        EXPECT_EQ(rows[0].global_end, c.last_end);
        EXPECT_EQ(recording.announced, rows);
        EXPECT_EQ(task->summarized_until(), c.last_end);
        EXPECT_EQ(task->last_summarized_transcription_id(), last);
        // The front level holds the intermediate summaries themselves.
        EXPECT_EQ(task->hierarchy().levels().front().size(), 1U);
        EXPECT_TRUE(std::filesystem::exists(recording.save_dir / "summary/markdown"));
    }
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, EachTranscriptionIsSummarisedOnceWhateverTheOrderOfItsId) {
    Recording recording(clock);
    auto task = new_task(recording);
    // Stored before the speech that came first, as from a second input device.
    recording.speak(100.0, 200.0, "b");
    recording.speak(0.0, 100.0, "a");
    const auto step = [&] {
        // The second argument forces a summary of whatever is new, so the short speech here needs
        // neither the lead nor an idle time.
        return ok(task->create_intermediate_summary_if_needed(recording.instance(), true));
    };

    // The input follows the time of speech, although "b" was stored first.
    EXPECT_EQ(step(), "S(a|b)");
    // Even a forced step does nothing when no speech is new.
    EXPECT_EQ(step(), std::nullopt);
    recording.speak(200.0, 300.0, "c");
    EXPECT_EQ(step(), "S(c)");
    EXPECT_EQ(model.summary_requests(), (std::vector<Texts>{{"a", "b"}, {"c"}}));
}

TEST_F(TranscriptSummarizeTaskTest, SpeechWithoutWordsIsPassedOverWithoutARequestOrARow) {
    Recording recording(clock);
    auto task = new_task(recording);
    recording.speak(0.0, 100.0, "a");
    ASSERT_EQ(ok(task->create_intermediate_summary_if_needed(recording.instance(), true)), "S(a)");
    // 300 s of speech without text. It would be long enough for a summary, but there is nothing to
    // send.
    recording.speak(100.0, 400.0, "");

    EXPECT_EQ(ok(task->create_intermediate_summary_if_needed(recording.instance(), true)),
              std::nullopt);
    // The position still moves past the silence; otherwise each later step would look at it again.
    EXPECT_EQ(task->summarized_until(), 400.0);
    EXPECT_EQ(recording.rows(false).size(), 1U);
    EXPECT_EQ(model.summary_requests(), std::vector<Texts>{{"a"}});

    // A restart still reuses the stored summary.
    auto restarted = new_task(recording);
    ok(restarted->restore_persisted_state(recording.instance()));
    // The stored summary ends at 100 s while the speech runs to 400 s. The wordless rest must not
    // count as a mismatch that discards it.
    EXPECT_EQ(restarted->hierarchy().levels().front().size(), 1U);
    EXPECT_EQ(ok(restarted->create_intermediate_summary_if_needed(recording.instance(), true)),
              std::nullopt);
    EXPECT_EQ(model.summary_requests().size(), 1U);
}

// Stored summaries are reused only if they fit the stored transcriptions. If one does not, the
// whole set is dropped and summarising starts from the beginning.
TEST_F(TranscriptSummarizeTaskTest, ARestartResumesAfterConsistentStoredSummariesAndDropsOthers) {
    struct Case {
        std::string name;
        std::vector<TranscriptSummaryV1> stored;
        // The intermediate rows left, their texts; the next forced step's request.
        std::vector<std::string> kept;
        double summarized_until;
        Texts next_request;
    };
    // A final row beside the intermediate ones must not count as one of them when they are
    // checked.
    const TranscriptSummaryV1 final_row{.summary = "final", .is_final = true};
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}, 0.0, {"a", "b", "c"}},
        {"consistent, beside a final summary",
         {{.summary = "x", .global_start = 0.0, .global_end = 100.0},
          {.summary = "y", .global_start = 100.0, .global_end = 200.0},
          final_row},
         {"x", "y"},
         200.0,
         {"c"}},
        {"an end with no transcription",
         {{.summary = "x", .global_start = 0.0, .global_end = 150.0},
          {.summary = "y", .global_start = 100.0, .global_end = 200.0}},
         {},
         0.0,
         {"a", "b", "c"}},
    };
    // The transcriptions end at 100, 200 and 300 s. Summaries ending at 100 and 200 match, so only
    // "c" is left to do. One ending at 150 matches none, and takes the second row with it although
    // that one ends at 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording(clock);
        recording.speak(0.0, 100.0, "a");
        recording.speak(100.0, 200.0, "b");
        recording.speak(200.0, 300.0, "c");
        for (const TranscriptSummaryV1& summary : c.stored) {
            ok(recording.instance().add_transcript_summary(summary));
        }
        auto task = new_task(recording);
        ok(task->restore_persisted_state(recording.instance()));

        std::vector<std::string> kept;
        for (const TranscriptSummaryV1& row : recording.rows(false)) {
            kept.push_back(row.summary);
        }
        EXPECT_EQ(kept, c.kept);
        // What is kept in storage and what is loaded into the hierarchy must agree, or the final
        // merge would use other summaries than those stored.
        EXPECT_EQ(task->hierarchy().levels().front().size(), c.kept.size());
        EXPECT_EQ(task->summarized_until(), c.summarized_until);
        ASSERT_TRUE(ok(task->create_intermediate_summary_if_needed(recording.instance(), true)));
        EXPECT_EQ(model.summary_requests().back(), c.next_request);
    }
}

// Microphone and system sound: the second input's speech that began before the first summary
// ended is stored after it, so the two summaries' spans overlap. The end of the recording
// reuses both.
TEST_F(TranscriptSummarizeTaskTest, SummariesOfTwoInputsOverlappingAtTheirBoundaryAreReused) {
    Recording recording(clock);
    auto task = new_task(recording);
    // 310 s is more than the lead needed, so this step and the next one are not forced.
    recording.speak(0.0, 310.0, "a");
    ASSERT_EQ(ok(task->create_intermediate_summary_if_needed(recording.instance(), false)), "S(a)");
    // Begins at 290 s, before the first summary's end at 310 s, but was not part of it. Choosing
    // new speech by its start time would lose it.
    recording.speak(290.0, 320.0, "b");
    recording.speak(320.0, 620.0, "c");
    ASSERT_EQ(ok(task->create_intermediate_summary_if_needed(recording.instance(), false)),
              "S(b|c)");
    const std::vector<TranscriptSummaryV1> intermediates = recording.rows(false);
    ASSERT_EQ(intermediates.size(), 2U);
    ASSERT_LT(intermediates[1].global_start, intermediates[0].global_end);
    const std::size_t announced = recording.announced.size();

    ok(task->final_task(recording.shared));
    // The final phase adds no summary request: overlapping spans are accepted as they are.
    EXPECT_EQ(model.summary_requests(), (std::vector<Texts>{{"a"}, {"b", "c"}}));
    EXPECT_EQ(recording.rows(false), intermediates);
    ASSERT_EQ(recording.rows(true).size(), 1U);
    EXPECT_EQ(recording.rows(true)[0].summary, "M(S(a)|S(b|c))");
    // Only the final summary is announced again.
    EXPECT_EQ(recording.announced.size(), announced + 1);
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(recording.save_dir / "summary/markdown")) {
        files.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    // Names use whole minutes, rounded down: 0 to 310 s gives 0 and 5, and 290 to 620 s gives 4
    // and 10.
    EXPECT_EQ(files, (std::vector<std::string>{"summary_0min-5min.md", "summary_4min-10min.md"}));

    // A restart continues after both.
    auto restarted = new_task(recording);
    ok(restarted->restore_persisted_state(recording.instance()));
    EXPECT_EQ(restarted->hierarchy().levels().front().size(), 2U);
    // Goes on from the end of the later summary, so neither input's speech is summarised twice.
    EXPECT_EQ(restarted->summarized_until(), 620.0);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, ARestartChecksTheStoredSummariesUnderTheSummarySaveLock) {
    Recording recording(clock);
    auto task = new_task(recording);
    const SummarySaveLock& lock = recording.session.sender().data().summary_save_lock;
    // Held by the test to play a summary that is being saved. The optional lets it be released
    // before the end of the scope.
    std::optional<SummarySaveLock::Guard> held{lock.lock()};
    auto restoring =
        rt::spawn("restore", [&] { return task->restore_persisted_state(recording.instance()); });
    // The restore queues for the lock before it reads anything.
    while (lock.waiting() != 1) {
        // The count of waiters is what shows that the restore has reached the lock. Releasing
        // earlier could let it through without ever having waited.
        std::this_thread::yield();
    }
    // Has to come before the join, since the restore cannot finish while the lock is held.
    held.reset();
    auto restored = restoring.join();
    // Checks that the spawned work ran to its end; its own result is checked after that.
    ASSERT_TRUE(restored);
    ok(std::move(*restored));
}

// A single intermediate summary becomes the final one word for word, without a merge request. Two
// or more go to the model.
TEST_F(TranscriptSummarizeTaskTest, TheFinalSummaryIsTheOnlyInputOrTheModelsMergeOfAll) {
    // Long enough that the three summaries together pass the size of one merge batch. The model is
    // still asked only once, with all three in order.
    const std::string long_a(2000, 'a'), long_b(2000, 'b'), long_c(2000, 'c');
    struct Case {
        std::string name;
        // Each text is spoken for 300 s and summarised by its own running step.
        std::vector<std::string> spoken;
        std::vector<Texts> merges;
        std::optional<std::string> final_text;
    };
    const std::vector<Case> cases = {
        {"nothing spoken", {}, {}, std::nullopt},
        {"one summary", {"a"}, {}, "S(a)"},
        {"three summaries too long to merge in one batch",
         {long_a, long_b, long_c},
         {{"S(" + long_a + ")", "S(" + long_b + ")", "S(" + long_c + ")"}},
         "M(S(" + long_a + ")|S(" + long_b + ")|S(" + long_c + "))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is shared by the cases, so only merges after this count belong to the current
        // one.
        const std::size_t merges_before = model.merge_requests().size();
        Recording recording(clock);
        auto task = new_task(recording);
        summarise_each(recording, *task, c.spoken);
        (void)summarizing_notifications();

        ok(task->final_task(recording.shared));
        // The final pair is announced even when nothing was spoken and no summary comes of it.
        EXPECT_EQ(summarizing_notifications(), FINAL_FRAME);
        const std::vector<Texts> merges = model.merge_requests();
        EXPECT_EQ(std::vector<Texts>(merges.begin() + merges_before, merges.end()), c.merges);
        const std::vector<TranscriptSummaryV1> finals = recording.rows(true);
        if (!c.final_text) {
            EXPECT_TRUE(finals.empty());
            EXPECT_TRUE(recording.announced.empty());
            continue;
        }
        ASSERT_EQ(finals.size(), 1U);
        EXPECT_EQ(finals[0].summary, *c.final_text);
        // Making the final summary leaves the intermediate rows in place.
        EXPECT_EQ(recording.rows(false).size(), c.spoken.size());
        ASSERT_FALSE(recording.announced.empty());
        EXPECT_EQ(recording.announced.back(), finals[0]);
    }
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, FailuresOfTheFinalPhaseAreSortedAndStoreNoFinalSummary) {
    struct Case {
        std::string name;
        std::vector<EngineError> failures;
        std::size_t terminal_reports;
        std::size_t collected;
    };
    // A missing model ends the phase quietly. A worker that dies again after its recovery goes to
    // the terminal callback, once. A timeout is neither silent nor terminal and goes to the
    // general error collection.
    const std::vector<Case> cases = {
        {"model gone", {EngineError::not_available("LLM")}, 0, 0},
        {"worker died twice",
         {EngineError::llm_fatal_process(137, "died", "died"),
          EngineError::llm_fatal_process(137, "died", "died")},
         1,
         0},
        {"timeout", {EngineError::llm_timeout("summary")}, 0, 1},
    };
    // The failure hits the last intermediate summary, before the final phase is announced, or
    // the merge of the two stored ones inside it.
    for (const bool in_merge : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (in_merge ? ", in the merge" : ", in the last summary"));
            Recording recording(clock);
            auto task = new_task(recording);
            if (in_merge) {
                // Both intermediate summaries are made before a failure is queued, so the first
                // request of the final phase is the merge.
                summarise_each(recording, *task, {"a", "b"});
                (void)summarizing_notifications();
            } else {
                // Stored but not yet summarised, so the final task has to ask for this summary
                // first and the failure meets it there.
                recording.speak(0.0, 300.0, "a");
            }
            model.fail_next(c.failures);

            // The final task itself succeeds in each case; failures travel only by the two
            // reporting ways counted below.
            ok(task->final_task(recording.shared));
            EXPECT_EQ(recording.terminal_failures.size(), c.terminal_reports);
            EXPECT_EQ(collected.drain().size(), c.collected);
            EXPECT_TRUE(recording.rows(true).empty());
            EXPECT_EQ(recording.rows(false).size(), in_merge ? 2U : 0U);
            // In the merge the start was already announced, so the end has to follow. A failure in
            // the last summary comes earlier, and then neither is sent.
            EXPECT_EQ(summarizing_notifications(),
                      in_merge ? FINAL_FRAME : std::vector<std::uint8_t>{});
        }
    }
}

TEST_F(TranscriptSummarizeTaskTest, ATerminalFailureOfARunningStepEndsTheTaskWithoutAFinalSummary) {
    Recording recording(clock);
    auto task = new_task(recording);
    recording.speak(0.0, 300.0, "a");
    // The first error leads to a recovery and a retry, and the second makes that retry fail.
    model.fail_next({EngineError::llm_recovery_required(), EngineError::llm_recovery_required()});

    EXPECT_EQ(ok(task->task(recording.shared)), true);
    ASSERT_EQ(recording.terminal_failures.size(), 1U);
    EXPECT_TRUE(
        root_is(recording.terminal_failures[0], EngineError::Kind::LLMPostprocessRetryFailed));
    (void)summarizing_notifications();

    // A task that has stopped does not start a final phase: it sends no notifications, no request
    // and no second report.
    ok(task->final_task(recording.shared));
    EXPECT_EQ(recording.terminal_failures.size(), 1U);
    EXPECT_TRUE(summarizing_notifications().empty());
    // The attempt and its retry, both made by the running step.
    EXPECT_EQ(model.summary_requests().size(), 2U);
    EXPECT_TRUE(recording.rows(true).empty());
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, ACutSummaryIsTriedAgainByTheNextStepAndASecondIsReported) {
    Recording recording(clock);
    auto task = new_task(recording);
    recording.speak(0.0, 300.0, "a");
    // Unlike a dead worker, a cut answer is not retried within the step. The speech stays
    // unsummarised, and the next step sends it again.
    model.cut_next(1);
    EXPECT_EQ(ok(task->task(recording.shared)), false);
    EXPECT_TRUE(recording.rows(false).empty());
    EXPECT_EQ(ok(task->task(recording.shared)), false);
    EXPECT_EQ(recording.rows(false).size(), 1U);
    EXPECT_TRUE(recording.terminal_failures.empty());

    recording.speak(300.0, 600.0, "b");
    // Two cuts in a row for the same piece stop the task. The earlier cut of "a" no longer counts,
    // because "a" was summarised in between; otherwise the first step here would already answer
    // true.
    model.cut_next(2);
    EXPECT_EQ(ok(task->task(recording.shared)), false);
    EXPECT_EQ(ok(task->task(recording.shared)), true);
    ASSERT_EQ(recording.terminal_failures.size(), 1U);
    EXPECT_TRUE(is_cut_answer(recording.terminal_failures[0]));
    ok(task->final_task(recording.shared));
    EXPECT_EQ(recording.terminal_failures.size(), 1U);
    EXPECT_EQ(recording.rows(false).size(), 1U);
    EXPECT_TRUE(recording.rows(true).empty());
    // Two requests for "a" and two for "b". The final task adds none after the stop.
    EXPECT_EQ(model.summary_requests().size(), 4U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, TheFinalSummaryTriesACutLastSummaryOnceMoreThenReportsIt) {
    // One cut is made good by the second attempt inside the final task. Two use up both attempts,
    // which leaves no intermediate summary and so no final one.
    for (const std::size_t cut : {1U, 2U}) {
        SCOPED_TRACE(cut);
        Recording recording(clock);
        auto task = new_task(recording);
        recording.speak(0.0, 300.0, "a");
        model.cut_next(cut);

        ok(task->final_task(recording.shared));
        const std::vector<TranscriptSummaryV1> finals = recording.rows(true);
        if (cut == 1) {
            ASSERT_EQ(finals.size(), 1U);
            // With a single intermediate summary its text is taken over, so no merge appears in
            // it.
            EXPECT_EQ(finals[0].summary, "S(a)");
            EXPECT_TRUE(recording.terminal_failures.empty());
        } else {
            EXPECT_TRUE(finals.empty());
            EXPECT_TRUE(recording.rows(false).empty());
            ASSERT_EQ(recording.terminal_failures.size(), 1U);
            EXPECT_TRUE(is_cut_answer(recording.terminal_failures[0]));
        }
        EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
        (void)summarizing_notifications();
    }
}

TEST_F(TranscriptSummarizeTaskTest, TheFinalSummaryIsMadeFromTheSummariesThatExist) {
    Recording recording(clock);
    auto task = new_task(recording);
    summarise_each(recording, *task, {"a"});
    // Left for the final task, which fails to summarise it twice.
    recording.speak(300.0, 600.0, "b");
    // The last piece's summary is cut, and so is the synchronisation's attempt at it.
    model.cut_next(2);

    ok(task->final_task(recording.shared));
    const std::vector<TranscriptSummaryV1> finals = recording.rows(true);
    ASSERT_EQ(finals.size(), 1U);
    // "b" is left out, and the only summary that exists becomes the final one. A missing last
    // piece does not cost the recording its final summary.
    EXPECT_EQ(finals[0].summary, "S(a)");
    ASSERT_EQ(recording.terminal_failures.size(), 1U) << "the piece left out is told once";
    EXPECT_TRUE(is_cut_answer(recording.terminal_failures[0]));
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// The end must be announced even when the phase is aborted, or the front end would show it as
// running forever. Both ways into the phase are tried.
TEST_F(TranscriptSummarizeTaskTest, AFinalPhaseCancelledMidwayStillAnnouncesItsEnd) {
    for (const bool regeneration : {false, true}) {
        SCOPED_TRACE(regeneration ? "regeneration" : "end of the recording");
        Recording recording(clock);
        auto task = new_task(recording);
        summarise_each(recording, *task, {"a", "b"});
        (void)summarizing_notifications();
        // The counters keep growing over the two rounds, so each round waits for one more than it
        // found.
        const std::size_t arrived_before =
            model.merges_arrived.read([](std::size_t count) { return count; });
        const std::size_t passed_before =
            model.merges_passed.read([](std::size_t count) { return count; });
        testing::Gate held;
        // Set before the phase starts, so its merge request is certain to stop at the gate.
        model.merge_gate = &held;

        auto phase = rt::spawn("final phase", [&] {
            if (regeneration) {
                (void)TranscriptSummarizeTask::regenerate_final_summary_for_instance(
                    recording.save_dir, llm.sender(), recording.instance());
            } else {
                (void)task->final_task(recording.shared);
            }
        });
        // Cancelled while the model merges the two summaries into the final one.
        model.merges_arrived.wait_until([&](std::size_t count) { return count > arrived_before; });
        // The phase is now waiting for the model's answer and is cancelled in that wait. The join
        // then makes sure that it has ended before the gate opens.
        phase.abort();
        (void)phase.join();
        // Cleared before the gate opens, so no later merge picks up a pointer to this round's
        // gate.
        model.merge_gate = nullptr;
        held.open();
        // The model may still be on its way to the gate: the gate lives until it has passed.
        model.merges_passed.wait_until([&](std::size_t count) { return count > passed_before; });

        EXPECT_EQ(summarizing_notifications(), FINAL_FRAME);
        EXPECT_TRUE(recording.rows(true).empty());
        // Cancelling the merge loses only the final summary. The intermediate ones were complete
        // before it, in the regenerating round as well.
        EXPECT_EQ(recording.rows(false).size(), 2U);
    }
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// Regenerating writes the intermediate summaries anew, even though their texts come out the same,
// and replaces the text of the final row under its old id.
TEST_F(TranscriptSummarizeTaskTest,
       RegeneratingRebuildsEveryIntermediateSummaryAndKeepsTheFinalRow) {
    Recording recording(clock);
    auto task = new_task(recording);
    summarise_each(recording, *task, {"a", "b"});
    ok(task->final_task(recording.shared));
    const std::vector<TranscriptSummaryV1> intermediates = recording.rows(false);
    const std::vector<TranscriptSummaryV1> finals = recording.rows(true);
    ASSERT_EQ(intermediates.size(), 2U);
    ASSERT_EQ(finals.size(), 1U);
    (void)summarizing_notifications();

    // A stored final summary makes the stored intermediate ones unusable.
    auto fresh = new_task(recording);
    // Both rows are discarded and made again, which the result tells as two created and the
    // existing ones invalidated.
    EXPECT_EQ(ok(fresh->synchronize_intermediate_summaries_for_finalization(recording.instance())),
              (IntermediateSummarySync{.created = 2, .invalidated_existing_cache = true}));

    const std::optional<TranscriptSummaryV1> summary =
        ok(TranscriptSummarizeTask::regenerate_final_summary_for_instance(
            recording.save_dir, llm.sender(), recording.instance()));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->summary, "M(S(a)|S(b))");
    EXPECT_EQ(summarizing_notifications(), FINAL_FRAME);
    const std::vector<TranscriptSummaryV1> rebuilt = recording.rows(false);
    ASSERT_EQ(rebuilt.size(), 2U);
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        EXPECT_EQ(rebuilt[i].summary, intermediates[i].summary);
        // The texts are equal, so the higher ids are what proves that the rows were made again and
        // not reused.
        EXPECT_GT(rebuilt[i].id, intermediates[i].id);
    }
    const std::vector<TranscriptSummaryV1> regenerated = recording.rows(true);
    ASSERT_EQ(regenerated.size(), 1U);
    // The final row is updated in place, so whatever refers to its id stays valid.
    EXPECT_EQ(regenerated[0].id, finals[0].id);
    EXPECT_EQ(summary->id, finals[0].id);
    // Only the running task holds a lease on the model now.
    fresh.reset();
    // Regenerating made a task of its own for the work, and its lease must be back by now, along
    // with that of the task just reset.
    EXPECT_EQ(model.leases.current_count(), 1U);
    task.reset();
    EXPECT_EQ(model.leases.current_count(), 0U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptSummarizeTaskTest, WithoutTheModelsLoopNoTaskIsMadeAndNothingIsAnnounced) {
    Recording recording(clock);
    rt::Channel<LLMEvent> channel(EVENT_QUEUE_CAPACITY);
    // A sender whose receiver is destroyed right after, which is how a model loop that has ended
    // looks to the task.
    const LLMEventSender gone(std::move(channel.sender), NoData{});
    { auto ended = std::move(channel.receiver); }
    const auto created = TranscriptSummarizeTask::create(std::nullopt, gone, std::nullopt, clock);
    ASSERT_FALSE(created);
    EXPECT_TRUE(root_is(created.error(), EngineError::Kind::NotAvailable));
    const auto regenerated = TranscriptSummarizeTask::regenerate_final_summary_for_instance(
        std::nullopt, gone, recording.instance());
    ASSERT_FALSE(regenerated);
    // Regenerating fails before it announces its start, so no start is left without an end.
    EXPECT_TRUE(summarizing_notifications().empty());
}

TEST_F(TranscriptSummarizeTaskTest, InItsLoopTheTaskSummarisesTheRecordingWhenItFinishes) {
    using Key = TranscriptSummarizeKey;
    Recording recording(clock);
    // 100 s is too short for a running step, so the summary must come from the finish. It is
    // stored before the loop starts and has to be found without a wake-up.
    recording.speak(0.0, 100.0, "a");
    // The loop takes over the task. The recording outlives it here, as the callbacks need.
    auto [loop, sender] = recording.session.start_loop<Key>(new_task(recording), clock);

    ok(finish(sender));
    // Returns once the final phase is done, so the rows can be read without a further wait.
    ok(loop.join());
    EXPECT_EQ(recording.rows(false).size(), 1U);
    const std::vector<TranscriptSummaryV1> finals = recording.rows(true);
    ASSERT_EQ(finals.size(), 1U);
    EXPECT_EQ(finals[0].summary, "S(a)");
    // The loop has destroyed its task by now, which gave the lease back.
    EXPECT_EQ(model.leases.current_count(), 0U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace razuvod::engine
