/*
 * Runs the translate task against a scripted model and a test session, then checks the requests
 * sent, the variants stored and the callbacks made. Transcriptions enter through speak(), a pass
 * sends the untranslated ones to the model, and the results leave through the session and the
 * recorded callbacks. Answers are queued before the pass that uses them; without one, the model
 * returns the source text in angle brackets, in two pieces. Most tests call task() and
 * final_task() directly, where a true result from task() means that it has stopped. The loop tests
 * hand the task to a background loop and wait for it to end.
 */
#include "engine/event_loop/task/transcript_translate/transcript_translate_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm/completion_error.hpp"
#include "transcript_task_fixture.hpp"

namespace razuvod::engine {
namespace {

using testing::cut_report;
using testing::Observed;
using testing::ok;
using testing::ScriptedLLM;
using testing::ScriptedTranslation;
using testing::TaskSession;
using testing::worker_died;
using Variants = std::vector<std::pair<std::int64_t, std::string>>;

// One callback call: which callback, for which transcription, with which text.
struct Call {
    std::string callback;
    std::int64_t transcription_id;
    std::string text;
    // Lets a test compare the whole call list at once, so a missing, extra or reordered callback
    // fails it.
    bool operator==(const Call&) const = default;
};

// Holds the model, the session and the logs that the task's callbacks write to. The callbacks
// capture the fixture, so a task may be moved but must not run after the fixture is gone.
class TranscriptTranslateTaskTest : public ::testing::Test {
  protected:
    // The target goes both to the task and to each recorder, so every recorded callback is also
    // checked for the right language.
    TranscriptTranslateTask new_task(Language target = Language::English) {
        TranscriptTranslateTask task = ok(TranscriptTranslateTask::create(llm.sender(), target));
        task.set_new_translate_callback(recorder("new", target));
        task.set_new_translate_streaming_callback(recorder("streaming", target));
        task.set_retry_translate_callback(recorder("retry", target));
        task.set_failed_translate_callback(recorder("failed", target));
        // Kept out of calls because this callback carries an error and no transcription id.
        task.set_terminal_failure_callback(
            std::make_shared<const std::function<void(ErrorStack)>>([this](ErrorStack error) {
                terminal_failures->update(
                    [&](std::vector<ErrorStack>& all) { all.push_back(std::move(error)); });
            }));
        return task;
    }

    // The name and target are captured by value because the callback lives on after this function
    // returns.
    TranslationCallback recorder(std::string name, Language target) {
        return [this, name, target](TranscriptionTextVariant value) {
            // These checks run for every recorded callback, including retry and failed, whose text
            // is empty.
            EXPECT_EQ(value.variant.variant_type, TextVariantType::Translate);
            EXPECT_EQ(value.variant.lang, target);
            // Fails if either the model name or the model version is set.
            EXPECT_FALSE(value.variant.model_name || value.variant.model_version);
            calls.push_back({name, value.transcription_id, value.variant.text});
        };
    }

    // Returns the source text of each request in the order sent. Failed attempts are recorded too,
    // so an item that was tried twice appears twice.
    std::vector<std::string> translated_texts() {
        std::vector<std::string> texts;
        for (const auto& translation : llm.record().translations) {
            texts.push_back(translation.text);
        }
        return texts;
    }

    // Stores a translation as the application would have before a restart.
    void store_translation(std::int64_t id, std::string text) {
        // Written straight to the session, so neither the model nor a callback sees it. The
        // language has to match the default target of new_task(), or the restore would not count
        // it as done.
        ok(session.requests()->add_transcription_text_variant(
            id, TranscriptTextVariantV1{.variant_type = TextVariantType::Translate,
                                        .lang = Language::English,
                                        .text = std::move(text)}));
    }

    testing::CollectedErrors collected;
    ScriptedLLM llm;
    TaskSession session;
    // Initialised from session, which therefore has to be declared above it.
    TranscriptBackgroundSharedData shared = session.shared_data<TranscriptTranslateKey>();
    std::vector<Call> calls;
    std::shared_ptr<Observed<std::vector<ErrorStack>>> terminal_failures =
        std::make_shared<Observed<std::vector<ErrorStack>>>();
};

TEST_F(TranscriptTranslateTaskTest, AllTranscriptionsAreTranslatedInSpokenOrderThenOnlyNewOnes) {
    // The later speech is stored first, so sending in order of insertion would put 二番目 ahead and
    // fail the test.
    const std::int64_t late = session.speak(5.0, 6.0, {"二番目"});
    const std::int64_t early = session.speak(0.0, 1.0, {"一番目"});
    TranscriptTranslateTask task = new_task();
    // An empty restore marks nothing as done, so both transcriptions are still sent.
    task.restore_completed_translations({});

    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_EQ(translated_texts(), (std::vector<std::string>{"一番目", "二番目"}));
    EXPECT_EQ(session.variants(TextVariantType::Translate),
              (Variants{{early, "<一番目>"}, {late, "<二番目>"}}));
    // Streaming passes the whole text so far, not just the latest piece, and the new callback
    // follows once the text is complete.
    EXPECT_EQ(calls, (std::vector<Call>{{"streaming", early, "<一番目"},
                                        {"streaming", early, "<一番目>"},
                                        {"new", early, "<一番目>"},
                                        {"streaming", late, "<二番目"},
                                        {"streaming", late, "<二番目>"},
                                        {"new", late, "<二番目>"}}));

    // Nothing new: no request.
    EXPECT_EQ(ok(task.task(shared)), false);
    // The record covers both passes, so a count still at two shows that the second pass sent
    // nothing.
    EXPECT_EQ(llm.record().translations.size(), 2U);
}

TEST_F(TranscriptTranslateTaskTest, ARestoreLeavesOutOnlyTheStoredTranscriptions) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(session.speak(i, i + 1.0, {"t" + std::to_string(i + 1)}));
    }
    // Marks t1, t2 and t5 as done. The gap matters: a restore that remembered only the latest
    // stored transcription would skip t3 and t4.
    for (const std::size_t stored : {0U, 1U, 4U}) {
        store_translation(ids[stored], "stored");
    }
    TranscriptTranslateTask task = new_task();
    // Here the language is given as a code, which has to name the same language that
    // store_translation() writes.
    task.restore_completed_translations(ok(get_all_transcription_text_variants_by_lang_latest(
        session.sender(), TextVariantType::Translate, "en")));
    // Spoken after the restore, so it is open like t3 and t4 and comes last in spoken order.
    session.speak(10.0, 11.0, {"t6"});

    ok(task.task(shared));
    EXPECT_EQ(translated_texts(), (std::vector<std::string>{"t3", "t4", "t6"}));

    // Transcription 8 was spoken before 7: one translation each, over passes.
    const std::int64_t seventh = session.speak(30.0, 31.0, {"t7"});
    const std::int64_t eighth = session.speak(20.0, 21.0, {"t8"});
    ok(task.task(shared));
    // The second pass finds both already translated and must not store them again.
    ok(task.task(shared));
    const Variants stored = session.variants(TextVariantType::Translate);
    // Variants are listed in spoken order, so t8 at 20 seconds comes before t7 at 30 although it
    // was added later.
    EXPECT_EQ(Variants(stored.end() - 2, stored.end()),
              (Variants{{eighth, "<t8>"}, {seventh, "<t7>"}}));
    // Three stored beforehand, then t3, t4 and t6 from the first pass, then t7 and t8.
    EXPECT_EQ(stored.size(), 8U);
}

TEST_F(TranscriptTranslateTaskTest, TheSourceIsTheTranscriptionsLanguageOrAuto) {
    struct Case {
        std::optional<Language> lang;
        Language from;
    };
    // A known language is passed on even if it equals the target, as with Japanese here. Unknown
    // and a missing language both become Auto.
    const std::vector<Case> cases = {{Language::English, Language::English},
                                     {Language::Japanese, Language::Japanese},
                                     {Language::Auto, Language::Auto},
                                     {Language::Unknown, Language::Auto},
                                     {std::nullopt, Language::Auto}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Start times rise with the index, so requests arrive in table order and can be compared
        // by position.
        session.speak(i, i + 1.0, {"text"}, cases[i].lang);
    }
    TranscriptTranslateTask task = new_task(Language::Japanese);
    ok(task.task(shared));
    const auto translations = llm.record().translations;
    // Stops the test here on a mismatch, since the loop below indexes translations by the size of
    // cases.
    ASSERT_EQ(translations.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(translations[i].from, cases[i].from);
        EXPECT_EQ(translations[i].to, Language::Japanese);
    }
}

TEST_F(TranscriptTranslateTaskTest, ARecoveredTranslationStartsItsTextAgainFromNothing) {
    const std::int64_t id = session.speak(0.0, 1.0, {"こんにちは"});
    // The first attempt streams a piece and then loses its worker; the second queued answer serves
    // the retry after recovery.
    llm.queue_translation({.pieces = {"Hol"}, .failure = worker_died()});
    llm.queue_translation({.pieces = {"Hel", "lo"}});
    TranscriptTranslateTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_EQ(llm.record().recoveries, 1);
    // The retry callback has an empty text, which replaces the "Hol" already shown. The text then
    // builds up afresh, giving "Hel" and not "HolHel".
    EXPECT_EQ(calls, (std::vector<Call>{{"streaming", id, "Hol"},
                                        {"retry", id, ""},
                                        {"streaming", id, "Hel"},
                                        {"streaming", id, "Hello"},
                                        {"new", id, "Hello"}}));
    EXPECT_EQ(session.variants(TextVariantType::Translate), (Variants{{id, "Hello"}}));
}

// An answer stopped by the length limit. Unlike a dead worker, it is not retried: the item is
// given up and the task moves on.
ErrorStack cut_answer() {
    return ErrorStack::create(llm::CompletionError(llm::CompletionError::Kind::LengthLimit));
}

TEST_F(TranscriptTranslateTaskTest, ACutTranslationFailsOnlyItsTranscriptionAndIsToldOnceAtTheEnd) {
    const std::int64_t first = session.speak(0.0, 1.0, {"一つ目"});
    const std::int64_t second = session.speak(1.0, 2.0, {"二つ目"});
    // Only the first request has a queued answer; the later ones get the default bracketed text.
    llm.queue_translation({.pieces = {"One One One"}, .failure = cut_answer()});
    TranscriptTranslateTask task = new_task();

    // The cut one is marked failed; the next is translated and stored.
    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_EQ(session.variants(TextVariantType::Translate), (Variants{{second, "<二つ目>"}}));
    // The failed callback carries an empty text although a piece had already been streamed, and
    // nothing is stored for that item.
    EXPECT_EQ(calls, (std::vector<Call>{{"streaming", first, "One One One"},
                                        {"failed", first, ""},
                                        {"streaming", second, "<二つ目"},
                                        {"streaming", second, "<二つ目>"},
                                        {"new", second, "<二つ目>"}}));
    // A single cut item is not reported during the pass; the task holds it back for the final
    // pass.
    EXPECT_TRUE(terminal_failures->read([](const auto& all) { return all.empty(); }));

    // Later passes go on with new transcriptions and leave the failed one alone.
    const std::int64_t third = session.speak(2.0, 3.0, {"三つ目"});
    EXPECT_EQ(ok(task.task(shared)), false);
    ok(task.final_task(shared));
    // 一つ目 appears once, so neither the later pass nor the final one sent it again.
    EXPECT_EQ(translated_texts(), (std::vector<std::string>{"一つ目", "二つ目", "三つ目"}));
    EXPECT_EQ(session.variants(TextVariantType::Translate),
              (Variants{{second, "<二つ目>"}, {third, "<三つ目>"}}));
    const std::vector<ErrorStack> reported =
        terminal_failures->read([](const auto& all) { return all; });
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_TRUE(is_cut_answer(reported.front()));
    // The pair holds the number of cut items and whether they stopped the task: one item, not
    // stopped.
    EXPECT_EQ(cut_report(reported.front()), std::pair(std::size_t{1}, false));
    // The cut is told through the terminal failure callback alone and does not also reach the
    // collected errors.
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptTranslateTaskTest, ARunOfCutTranslationsStopsTheTaskWithOneReport) {
    std::vector<std::int64_t> ids;
    // This count has to stay above CUT_ITEMS_IN_A_ROW_TO_STOP, so that one transcription is left
    // which the stopped task must not send.
    for (int i = 0; i < 4; ++i) {
        ids.push_back(session.speak(static_cast<double>(i), i + 1.0, {"発言" + std::to_string(i)}));
    }
    for (std::size_t i = 0; i < CUT_ITEMS_IN_A_ROW_TO_STOP; ++i) {
        // Just enough cut answers for an unbroken run; a successful answer would come next if the
        // task went on.
        llm.queue_translation({.pieces = {"x"}, .failure = cut_answer()});
    }
    TranscriptTranslateTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), true);
    // After a stop, the final pass must neither send the remaining transcription nor report a
    // second time.
    ok(task.final_task(shared));
    EXPECT_EQ(llm.record().translations.size(), CUT_ITEMS_IN_A_ROW_TO_STOP)
        << "the last transcription is not sent once the task stopped";
    EXPECT_TRUE(session.variants(TextVariantType::Translate).empty());
    std::size_t failed = 0;
    for (const Call& call : calls) {
        // Calls also holds the streamed "x" pieces, so only the failed entries are counted.
        failed += call.callback == "failed" ? 1 : 0;
    }
    EXPECT_EQ(failed, CUT_ITEMS_IN_A_ROW_TO_STOP);
    const std::vector<ErrorStack> reported =
        terminal_failures->read([](const auto& all) { return all; });
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(cut_report(reported.front()), std::pair(CUT_ITEMS_IN_A_ROW_TO_STOP, true));
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptTranslateTaskTest, ACutTranslationInTheFinalPassIsReported) {
    session.speak(0.0, 1.0, {"一つ目"});
    // Cut before any piece arrived. No ordinary pass runs first, so the final pass both meets the
    // cut and reports it.
    llm.queue_translation({.pieces = {}, .failure = cut_answer()});
    TranscriptTranslateTask task = new_task();

    ok(task.final_task(shared));
    EXPECT_TRUE(session.variants(TextVariantType::Translate).empty());
    EXPECT_EQ(terminal_failures->read([](const auto& all) { return all.size(); }), 1U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// The task in its own background-task loop, woken by the observer it registers, until the
// loop ends by itself.
class TranslateLoopTest : public TranscriptTranslateTaskTest {
  protected:
    // Answers have to be queued before this call. The task is moved into the loop, and join()
    // blocks until the loop ends by itself, so a task that never stopped would hang the test here.
    void run_until_ended(TranscriptTranslateTask task) {
        auto started = session.start_loop<TranscriptTranslateKey>(
            std::make_unique<TranscriptTranslateTask>(std::move(task)));
        // The observer wakes the task for this transcription.
        session.speak(0.0, 1.0, {"一つ目"});
        (void)started.loop.join();
    }
};

TEST_F(TranslateLoopTest, AFailedRetryIsReportedOnceAndNoFinalPassFollows) {
    // The first death leads to a recovery and a retry, and the second hits that retry, which is
    // then terminal.
    llm.queue_translation({.pieces = {}, .failure = worker_died()});
    llm.queue_translation({.pieces = {}, .failure = worker_died()});
    run_until_ended(new_task());

    const auto failures = terminal_failures->read([](const auto& all) { return all.size(); });
    EXPECT_EQ(failures, 1U);
    // Both requests belong to the one transcription. A final pass would have sent a third,
    // received the default answer and stored it.
    EXPECT_EQ(llm.record().translations.size(), 2U);
    EXPECT_TRUE(session.variants(TextVariantType::Translate).empty());
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranslateLoopTest, AnAutoTargetFailsThePassAndTheFinalPassBothCollected) {
    // Creating the task with an Auto target succeeds; the error comes only when a pass runs, once
    // in the loop and once more in the final pass.
    run_until_ended(new_task(Language::Auto));

    const std::vector<ErrorStack> errors = collected.drain();
    ASSERT_EQ(errors.size(), 2U);
    for (const ErrorStack& error : errors) {
        EXPECT_EQ(root_engine_error(error)->kind(), EngineError::Kind::InvalidParameter);
    }
    // An invalid parameter is not taken for a dead worker, so no recovery is tried.
    EXPECT_EQ(llm.record().recoveries, 0);
}

TEST_F(TranslateLoopTest, AnInstanceClosedDuringAPassEndsTheTaskSilently) {
    // The session closes after the request has reached the model but before its answer, so the
    // task meets the closed instance in the middle of a pass.
    llm.queue_translation({.pieces = {"x"}, .before_answer = [this] { session.close(); }});
    run_until_ended(new_task());

    EXPECT_EQ(llm.record().translations.size(), 1U);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
    // Closing is an ordinary end: it appears neither in the collected errors nor as a terminal
    // failure.
    EXPECT_TRUE(terminal_failures->read([](const auto& all) { return all.empty(); }));
}

}  // namespace
}  // namespace razuvod::engine
