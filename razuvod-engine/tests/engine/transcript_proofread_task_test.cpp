/*
 * Steps TranscriptProofreadTask against a scripted model and a test session, then checks what the
 * model was asked, which texts were stored and what the front end was told. The fixture builds the
 * task from its own model and, on request, a glossary loop. The tests then call task once per pass
 * and final_task for the end of the recording, except the last test, which hands the task to its
 * loop. A pass answers false while the task goes on and true once it has stopped. Notifications
 * arrive asynchronously, so they are read only after a wait. With no answer queued, the scripted
 * model returns its input joined, with "。" added.
 */
#include "engine/event_loop/task/transcript_proofread/transcript_proofread_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/task/transcript_proofread/glossary_correction.hpp"
#include "transcript_data/diff/proofread_diff.hpp"
#include "transcript_task_fixture.hpp"

namespace razuvod::engine {
namespace {

using testing::cut_report;
using testing::ok;
using testing::ProofreadNotices;
using testing::ScriptedLLM;
using testing::TaskSession;
using testing::worker_died;
using Variants = std::vector<std::pair<std::int64_t, std::string>>;

// The range is half-open, from the first character replaced to the one after the last.
TEST(ReplaceCharacters, PositionsCountCharactersNotBytes) {
    // Each of these characters takes three bytes in UTF-8. Read as bytes, 0 to 3 would cover only
    // the first character and leave the wrong 地 in place.
    EXPECT_EQ(replace_characters("固有地の計算", 0, 3, "固有値"), "固有値の計算");
    EXPECT_EQ(replace_characters("abc", 1, 2, "XYZ"), "aXYZc");
    // An empty range at the very end is allowed and appends.
    EXPECT_EQ(replace_characters("日本語", 3, 3, "!"), "日本語!");
}

// A glossary loop over a database file in the session's temporary folder.
class Glossary {
  public:
    // Creates the database file in the folder and starts its loop, so a sender is there as soon as
    // the constructor returns.
    explicit Glossary(const std::filesystem::path& folder) {
        auto started = SingletonEventLoop::create<GlossaryDatabaseEvent>(
            "GlossaryDatabase",
            GlossaryDatabaseEventLoopState(
                ok(GlossaryDatabase::new_file(folder / GLOSSARY_DATABASE_FILE_NAME))),
            RazuvodEngineErrorCollector(errors_.sender));
        loop_ = std::move(started.loop);
        sender_.emplace(std::move(started.sender));
    }
    // Tasks may still hold copies of the sender.
    ~Glossary() {
        (void)finish(*sender_);
        // The finish request above has to be what ends the loop. Giving up this sender alone would
        // not close the channel while a task still holds a copy.
        sender_.reset();
        (void)loop_.join();
    }

    // A term left to the model.
    void add(std::string surface, std::vector<std::string> mistakes) {
        GlossaryTerm term;
        term.surface = std::move(surface);
        // Reading and part of speech are the same for each term added, so terms differ only in
        // their surface and their mistakes.
        term.reading = "ヨミ";
        term.pos = PartOfSpeech::Kind::Noun;
        term.common_mistakes = std::move(mistakes);
        // With this set, a match becomes a choice put to the model, which the tests see in the
        // model's term_choices.
        term.use_llm = true;
        ok(add_term(*sender_, std::move(term)));
    }

    // Valid for the whole life of the object, because the sender is emptied only in the
    // destructor.
    const GlossaryDatabaseEventSender& sender() const { return *sender_; }

  private:
    // Declared before the loop, so it is destroyed after it: the loop's error collector holds this
    // channel's sender.
    rt::Channel<ErrorStack> errors_{RazuvodEngineErrorCollector::CAPACITY};
    SingletonEventLoop loop_;
    std::optional<GlossaryDatabaseEventSender> sender_;
};

// Members are destroyed in reverse order, which several of them rely on: the glossary goes before
// the folder its database lies in, and the shared data before the session it came from.
class TranscriptProofreadTaskTest : public ::testing::Test {
  protected:
    // Makes a task on the fixture's model, optionally with a new glossary. The task's callback
    // writes into this fixture, so the task must not outlive it.
    TranscriptProofreadTask new_task(bool with_glossary = false) {
        std::optional<GlossaryDatabaseEventSender> glossary_sender;
        if (with_glossary) {
            // Emplacing destroys an earlier glossary first, which joins its loop before the new
            // one opens a file under the same name.
            glossary.emplace(folder.path());
            glossary_sender = glossary->sender();
        }
        TranscriptProofreadTask task =
            ok(TranscriptProofreadTask::create(llm.sender(), glossary_sender, std::nullopt));
        // Keeps the errors that the task reports through its callback, apart from those that end
        // up in `collected`.
        task.set_terminal_failure_callback(std::make_shared<const std::function<void(ErrorStack)>>(
            [this](ErrorStack error) { terminal_failures.push_back(std::move(error)); }));
        return task;
    }

    // The notifications once `statuses` status changes have arrived.
    ProofreadNotices notices_after(std::size_t statuses) {
        // Waits for at least this many, so a later status may be in the copy too. Tests also read
        // the diffs after this wait, which works because a diff is sent before the Final status of
        // its transcription.
        session.notices->wait_until(
            [&](const ProofreadNotices& n) { return n.statuses.size() >= statuses; });
        return session.notices->read([](const ProofreadNotices& n) { return n; });
    }

    // One entry per proofreading request, in the order asked, each holding the texts sent.
    // Repeated requests show up as repeated entries.
    std::vector<Texts> proofreads() { return llm.record().proofreads; }

    // Gathers errors that were reported outside the callback. Tests that expect a quiet run drain
    // it at their end and want it empty.
    testing::CollectedErrors collected;
    ScriptedLLM llm;
    TaskSession session;
    // Must follow the session, whose channels it is made from.
    TranscriptBackgroundSharedData shared = session.shared_data<TranscriptProofreadKey>();
    razuvod::test_support::TempDir folder{"razuvod-proofread-glossary"};
    std::optional<Glossary> glossary;
    std::vector<ErrorStack> terminal_failures;
};

TEST_F(TranscriptProofreadTaskTest, APassProofreadsInSpokenOrderAndTellsTheFrontEnd) {
    // Stored first although it is spoken ten seconds later, so the order of storing and the order
    // of speech disagree. A pass that followed the stored order would ask for おはよう first.
    const std::int64_t late = session.speak(10.0, 12.0, {"おはよう"});
    const std::int64_t early = session.speak(0.0, 2.0, {"こんにちは"});
    TranscriptProofreadTask task = new_task();

    // False means that the task wants to go on. Running out of transcriptions does not end it.
    EXPECT_EQ(ok(task.task(shared)), false);

    EXPECT_EQ(proofreads(), (std::vector<Texts>{{"こんにちは"}, {"おはよう"}}));
    EXPECT_EQ(session.variants(TextVariantType::Proofread),
              (Variants{{early, "こんにちは。"}, {late, "おはよう。"}}));
    // Two transcriptions with a Streaming and a Final status each make four.
    const ProofreadNotices notices = notices_after(4);
    std::vector<std::pair<std::int64_t, ProofreadStatus>> statuses;
    for (const auto& status : notices.statuses) {
        statuses.emplace_back(status.transcription_id, status.status);
        // Message, estimate and revision are left empty when a transcription simply succeeds.
        EXPECT_FALSE(status.message || status.eta || status.revision_id);
    }
    EXPECT_EQ(statuses, (std::vector<std::pair<std::int64_t, ProofreadStatus>>{
                            {early, ProofreadStatus::Streaming},
                            {early, ProofreadStatus::Final},
                            {late, ProofreadStatus::Streaming},
                            {late, ProofreadStatus::Final}}));
    ASSERT_EQ(notices.diffs.size(), 2U);
    const auto& diff = notices.diffs[0];
    // Nothing had been proofread before, so the diff starts from the recognised text.
    EXPECT_EQ(diff.base_text_kind, BaseTextKind::Original);
    EXPECT_TRUE(diff.is_final);
    // The whole answer travels as one diff, number 1 of 1, which is therefore also the final one.
    EXPECT_EQ(diff.sequence, 1U);
    EXPECT_EQ(diff.total_sequences, 1U);
    EXPECT_EQ(diff.revision_id, 1U);
    EXPECT_TRUE(diff.generated_at.has_value());
    EXPECT_EQ(diff.diff, (TranscriptProofreadDiffV1{
                             early, diff_proofread_replaces("こんにちは", "こんにちは。")}));
}

TEST_F(TranscriptProofreadTaskTest, StoredAndRestoredTranscriptionsAreNotProofreadAgain) {
    // Twelve transcriptions; only the twelfth has a stored proofread text.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(session.speak(i, i + 1.0, {"t" + std::to_string(i + 1)}));
    }
    // Stored directly through the session and not by the task, as if an earlier run had left it
    // behind.
    ok(session.requests()->add_transcription_text_variant(
        ids[11], TranscriptTextVariantV1{.variant_type = TextVariantType::Proofread,
                                         .lang = Language::Japanese,
                                         .text = "stored"}));
    TranscriptProofreadTask task = new_task();
    // Marks only the transcriptions in the given list as done. The first eleven have no stored
    // text, so they remain to be proofread although the twelfth, spoken after them, is finished.
    task.restore_completed_proofreads(ok(
        get_all_transcription_text_variants_latest(session.sender(), TextVariantType::Proofread)));
    const std::int64_t thirteenth = session.speak(12.0, 13.0, {"t13"});

    ok(task.task(shared));
    std::vector<Texts> expected;
    for (int i = 1; i <= 11; ++i) {
        expected.push_back({"t" + std::to_string(i)});
    }
    // Eleven old ones and the new one make twelve requests. The twelfth transcription, "t12", is
    // missing from them.
    expected.push_back({"t13"});
    EXPECT_EQ(proofreads(), expected);

    // Transcription 7 was spoken before 6: each is proofread once, in spoken order, over
    // passes.
    const std::int64_t sixth_spoken_later = session.speak(20.0, 21.0, {"a"});
    const std::int64_t seventh_spoken_first = session.speak(15.0, 16.0, {"b"});
    // The first of these passes takes both new transcriptions, at 15 s before 20 s. The second
    // finds nothing left and must not ask again.
    ok(task.task(shared));
    ok(task.task(shared));
    const std::int64_t next = session.speak(22.0, 23.0, {"c"});
    ok(task.task(shared));
    Variants stored = session.variants(TextVariantType::Proofread);
    // Sixteen texts are stored by now: twelve for t1 to t12, then t13, b, a and c. Dropping the
    // first twelve leaves the four that matter here.
    stored.erase(stored.begin(), stored.begin() + 12);
    EXPECT_EQ(stored, (Variants{{thirteenth, "t13。"},
                                {seventh_spoken_first, "b。"},
                                {sixth_spoken_later, "a。"},
                                {next, "c。"}}));
}

// Glossary matching works on the whole transcription, so with a glossary the segments are joined
// before they reach the model. Without one they stay separate texts of a single request.
TEST_F(TranscriptProofreadTaskTest, WithoutAGlossaryTheSegmentsGoSeparatelyWithOneJoined) {
    for (const bool with_glossary : {false, true}) {
        SCOPED_TRACE(with_glossary);
        // A new session for each round, so the transcription is not yet proofread. The model is
        // shared by the rounds, which is why only its last request is looked at.
        TaskSession own;
        own.speak(0.0, 2.0, {"一つ目", "二つ目"});
        TranscriptProofreadTask task = new_task(with_glossary);
        TranscriptBackgroundSharedData own_shared = own.shared_data<TranscriptProofreadKey>();
        ok(task.task(own_shared));
        const Texts expected = with_glossary ? Texts{"一つ目二つ目"} : Texts{"一つ目", "二つ目"};
        EXPECT_EQ(proofreads().back(), expected);
        // The stored text is the same either way, since the separate segments are joined again in
        // the answer.
        EXPECT_EQ(own.variants(TextVariantType::Proofread).at(0).second, "一つ目二つ目。");
        // Ends the glossary loop while the task still holds a copy of its sender, which the
        // destructor allows for.
        glossary.reset();
    }
}

// Each replacement changes the text behind it. Working from the end keeps the positions of the
// earlier matches valid.
TEST_F(TranscriptProofreadTaskTest, GlossaryMatchesAreReplacedFromTheEndAndOverlapsSkipped) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::vector<std::string>>> terms;
        std::string recognised;
        // The texts the model was shown for its term choices, in order.
        std::vector<std::string> shown;
        std::string corrected;
    };
    // In the first case べくと stands at characters 2 to 5 and 固有地 at 6 to 9. Replacing the later one
    // adds two characters but leaves 2 to 5 as it was, so the second choice is shown with 固有値問題
    // already in place. Done the other way round, ベクトル would have pushed 固有地 on to 7 to 10.
    const std::vector<Case> cases = {
        {"two matches, later one first, longer replacement",
         {{"固有値問題", {"固有地"}}, {"ベクトル", {"べくと"}}},
         "単位べくとは固有地を持つ",
         {"単位べくとは固有地を持つ", "単位べくとは固有値問題を持つ"},
         "単位ベクトルは固有値問題を持つ"},
        {"overlapping matches, one replacement",
         {{"量子化", {"料使用"}}, {"使用法", {"使用方"}}},
         "この料使用方を見る",
         {"この料使用方を見る"},
         "この料使用法を見る"},
    };
    // In the second case 料使用 covers characters 2 to 5 and 使用方 covers 3 to 6. The later start is
    // replaced first; the other match overlaps it and is skipped, so the model gets one choice
    // instead of two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskSession own;
        own.speak(0.0, 2.0, {c.recognised});
        TranscriptProofreadTask task = new_task(true);
        // The terms are added after the task was made, so the task has to look them up during the
        // pass.
        for (const auto& [surface, mistakes] : c.terms) {
            glossary->add(surface, mistakes);
        }
        // The model is shared by the cases; only choices from this index on belong to the current
        // one.
        const std::size_t choices_before = llm.record().term_choices.size();
        TranscriptBackgroundSharedData own_shared = own.shared_data<TranscriptProofreadKey>();
        ok(task.task(own_shared));

        const auto choices = llm.record().term_choices;
        std::vector<std::string> shown;
        for (std::size_t i = choices_before; i < choices.size(); ++i) {
            shown.push_back(choices[i].first);
        }
        EXPECT_EQ(shown, c.shown);
        // The model proofreads the text after the glossary replacements, not the recognised one.
        EXPECT_EQ(proofreads().back(), Texts{c.corrected});
        // The diff is taken against the text as recognised.
        const ProofreadNotices notices = [&] {
            own.notices->wait_until([](const ProofreadNotices& n) { return !n.diffs.empty(); });
            return own.notices->read([](const ProofreadNotices& n) { return n; });
        }();
        EXPECT_EQ(notices.diffs.at(0).diff.replaces,
                  diff_proofread_replaces(c.recognised, c.corrected + "。"));
        glossary.reset();
    }
}

TEST_F(TranscriptProofreadTaskTest, AFailedStoreIsProofreadAgainByTheFinalPassAgainstItsText) {
    const std::int64_t id = session.speak(0.0, 2.0, {"今日は晴れ"});
    // The two answers differ, so the stored text and the diffs tell which request they came from.
    llm.queue_proofread(ProofreadText{.text = "今日は晴れ。"});
    llm.queue_proofread(ProofreadText{.text = "今日は快晴。"});
    TranscriptProofreadTask task = new_task();

    // The model answers and the diff goes out, but storing the text fails.
    session.refuse_text_variants(true);
    const Result<bool> failed = task.task(shared);
    ASSERT_FALSE(failed);
    // No engine error lies at the root: the store's refusal is passed on as it is and not turned
    // into a terminal kind.
    EXPECT_FALSE(root_engine_error(failed.error()));
    session.refuse_text_variants(false);
    ok(task.final_task(shared));

    EXPECT_EQ(session.variants(TextVariantType::Proofread), (Variants{{id, "今日は快晴。"}}));
    const ProofreadNotices notices = notices_after(3);
    ASSERT_EQ(notices.diffs.size(), 2U);
    EXPECT_EQ(notices.diffs[0].base_text_kind, BaseTextKind::Original);
    // The first answer was already shown although it was never stored. The second diff therefore
    // starts from that answer, 今日は晴れ。, and not from the recognised text.
    EXPECT_EQ(notices.diffs[1].base_text_kind, BaseTextKind::Current);
    EXPECT_EQ(notices.diffs[1].diff.replaces,
              diff_proofread_replaces("今日は晴れ。", "今日は快晴。"));
    // The failed transcription stays Streaming until the final pass ends it.
    std::vector<ProofreadStatus> statuses;
    for (const auto& status : notices.statuses) {
        statuses.push_back(status.status);
    }
    EXPECT_EQ(statuses,
              (std::vector<ProofreadStatus>{ProofreadStatus::Streaming, ProofreadStatus::Streaming,
                                            ProofreadStatus::Final}));
    // The final pass made good the failure, so there is nothing left to report.
    EXPECT_TRUE(terminal_failures.empty());
}

TEST_F(TranscriptProofreadTaskTest, AWorkerDeathIsRecoveredOnceAndTheResultStored) {
    const std::int64_t id = session.speak(0.0, 2.0, {"テスト"});
    // Only the first request fails. The retry finds the queue empty and gets the default answer.
    llm.queue_proofread(std::unexpected(worker_died()));
    TranscriptProofreadTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_EQ(llm.record().recoveries, 1);
    // The retry sends the same text again after the one recovery, within the same pass.
    EXPECT_EQ(proofreads(), (std::vector<Texts>{{"テスト"}, {"テスト"}}));
    EXPECT_EQ(session.variants(TextVariantType::Proofread), (Variants{{id, "テスト。"}}));
}

// Two worker deaths in a row use up the single retry. The task then stops itself and reports
// through the callback.
TEST_F(TranscriptProofreadTaskTest, AFailedRetryIsReportedOnceAndEndsWithoutAFinalPass) {
    session.speak(0.0, 2.0, {"テスト"});
    llm.queue_proofread(std::unexpected(worker_died()));
    llm.queue_proofread(std::unexpected(worker_died()));
    TranscriptProofreadTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), true);
    // Still called after the stop, as an ending recording would do. It must neither ask the model
    // nor report again.
    ok(task.final_task(shared));

    ASSERT_EQ(terminal_failures.size(), 1U);
    EXPECT_EQ(root_engine_error(terminal_failures[0])->kind(),
              EngineError::Kind::LLMPostprocessRetryFailed);
    // The first attempt and its retry, with none added by the final pass.
    EXPECT_EQ(proofreads().size(), 2U);
    EXPECT_TRUE(session.variants(TextVariantType::Proofread).empty());
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// The input as the proofreading task keeps it for answers that were cut by their bound.
ProofreadText kept(std::string input) {
    // Cut answers leave the input as the text, and both flags let the task tell this from a real
    // proofread that changed nothing.
    return ProofreadText{.text = std::move(input), .answers_cut = true, .kept_input = true};
}

TEST_F(TranscriptProofreadTaskTest, ACutTranscriptionKeepsItsInputMarkedAsKeptAndThePassGoesOn) {
    const std::int64_t first = session.speak(0.0, 1.0, {"一つ目"});
    const std::int64_t second = session.speak(1.0, 2.0, {"二つ目"});
    const std::int64_t third = session.speak(2.0, 3.0, {"三つ目"});
    llm.queue_proofread(ProofreadText{.text = "一つ目。"});
    // Only the middle transcription is cut. The third has no queued answer and gets the default
    // one.
    llm.queue_proofread(kept("二つ目"));
    TranscriptProofreadTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_TRUE(terminal_failures.empty()) << "a transcription that failed alone stops nothing";
    // The second row is stored as it was recognised, without "。". Being stored is what keeps the
    // final pass from asking for it again.
    ASSERT_EQ(session.variants(TextVariantType::Proofread),
              (Variants{{first, "一つ目。"}, {second, "二つ目"}, {third, "三つ目。"}}));
    // The kept row is not told as proofread.
    const ProofreadNotices notices = notices_after(6);
    std::vector<std::pair<std::int64_t, ProofreadStatus>> ends;
    for (const auto& status : notices.statuses) {
        // Each transcription begins with Streaming, so only the statuses that end one are
        // compared.
        if (status.status == ProofreadStatus::Streaming) {
            continue;
        }
        ends.emplace_back(status.transcription_id, status.status);
        // The message explains a kept input and comes with the Error status alone.
        EXPECT_EQ(status.message, status.status == ProofreadStatus::Error
                                      ? std::optional<std::string>(KEPT_INPUT_MESSAGE)
                                      : std::nullopt);
    }
    EXPECT_EQ(ends, (std::vector<std::pair<std::int64_t, ProofreadStatus>>{
                        {first, ProofreadStatus::Final},
                        {second, ProofreadStatus::Error},
                        {third, ProofreadStatus::Final}}));

    // The end of the recording tells of the failed transcription, once.
    ok(task.final_task(shared));
    ASSERT_EQ(terminal_failures.size(), 1U);
    EXPECT_TRUE(is_cut_answer(terminal_failures[0]));
    // One transcription was cut, and it did not stop the task.
    EXPECT_EQ(cut_report(terminal_failures[0]), std::pair(std::size_t{1}, false));
    EXPECT_EQ(proofreads().size(), 3U) << "the final pass asks for nothing stored";
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

// Three cut transcriptions in a row stop the task. A single good answer starts the count afresh,
// while the total of cut ones goes on growing for the report.
TEST_F(TranscriptProofreadTaskTest, OnlyARunOfCutTranscriptionsStopsTheTaskAndItIsToldOnce) {
    struct Case {
        std::string name;
        // Per transcription in spoken order, over two passes: whether its answers were cut.
        std::vector<bool> first_pass;
        std::vector<bool> second_pass;
        // The transcriptions proofread (stored), and the report: items and whether it stopped.
        std::size_t proofread;
        std::pair<std::size_t, bool> report;
        // Whether the second pass ended the task.
        bool stopped;
    };
    // In "a run across passes" the first pass ends with one cut and the second begins with two,
    // which makes three, so the fifth transcription is never asked for and four are stored. In the
    // last case four of six are cut, but the third breaks the run at two.
    const std::vector<Case> cases = {
        {"one short of the run, then one done", {true, true}, {false, true}, 4, {3, false}, false},
        {"the run, and the one after it left alone",
         {true, true},
         {true, false},
         3,
         {3, true},
         true},
        {"a run across passes", {false, true}, {true, true, true}, 4, {3, true}, true},
        {"every one cut but never three in a row",
         {true, true, false},
         {true, true, false},
         6,
         {4, false},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskSession own;
        TranscriptBackgroundSharedData own_shared = own.shared_data<TranscriptProofreadKey>();
        // A model for each case: a stopped task leaves a queued answer unused, and a shared model
        // would hand it to the next case.
        ScriptedLLM model;
        TranscriptProofreadTask task =
            ok(TranscriptProofreadTask::create(model.sender(), std::nullopt, std::nullopt));
        std::vector<ErrorStack> reports;
        task.set_terminal_failure_callback(std::make_shared<const std::function<void(ErrorStack)>>(
            [&](ErrorStack error) { reports.push_back(std::move(error)); }));
        double at = 0.0;
        // Speaks one second per entry and queues the matching answer. Speech and answers must be
        // in the same order, because the model gives its queued answers in turn.
        auto speak_all = [&](const std::vector<bool>& cuts) {
            for (const bool cut : cuts) {
                const std::string text = "発言" + std::to_string(static_cast<int>(at));
                own.speak(at, at + 1.0, {text});
                at += 1.0;
                model.queue_proofread(cut ? kept(text) : ProofreadText{.text = text + "。"});
            }
        };
        speak_all(c.first_pass);
        EXPECT_EQ(ok(task.task(own_shared)), false);
        speak_all(c.second_pass);
        EXPECT_EQ(ok(task.task(own_shared)), c.stopped);
        // A stopped task has already reported. Otherwise the report comes only with the final
        // pass.
        if (!c.stopped) {
            ok(task.final_task(own_shared));
        }

        EXPECT_EQ(own.variants(TextVariantType::Proofread).size(), c.proofread);
        EXPECT_EQ(model.record().proofreads.size(), c.proofread)
            << "a stopped task asks the model nothing more";
        // One report for the whole recording, however many transcriptions were cut.
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_EQ(cut_report(reports[0]), c.report);
    }
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptProofreadTaskTest, TheModelGetsTheSegmentsWithTheSpacesTheTranscriptHas) {
    // English needs a space between segments and Japanese none. The space is put in front of the
    // second segment, so the pieces can be joined as they are.
    session.speak(0.0, 2.0, {"Hello there.", "How are you?"}, Language::English);
    session.speak(2.0, 4.0, {"今日は", "晴れ"});
    TranscriptProofreadTask task = new_task();

    EXPECT_EQ(ok(task.task(shared)), false);
    EXPECT_EQ(proofreads(),
              (std::vector<Texts>{{"Hello there.", " How are you?"}, {"今日は", "晴れ"}}));
}

TEST_F(TranscriptProofreadTaskTest, AClosedInstanceEndsTheTaskWithoutAReport) {
    session.speak(0.0, 2.0, {"テスト"});
    TranscriptProofreadTask task = new_task();
    // Closed after the speech was stored, so there is work waiting that the task can no longer
    // reach.
    session.close();

    // The pass returns the error to its caller instead of answering true, and does not treat it as
    // a failure worth reporting.
    const Result<bool> failed = task.task(shared);
    ASSERT_FALSE(failed);
    EXPECT_EQ(root_engine_error(failed.error())->kind(), EngineError::Kind::NotAvailable);
    // The final pass succeeds without doing anything.
    ok(task.final_task(shared));
    EXPECT_TRUE(terminal_failures.empty());
    EXPECT_TRUE(proofreads().empty());
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(TranscriptProofreadTaskTest, InItsLoopNewTranscriptionsWakeTheTaskUntilItIsFinished) {
    auto started = session.start_loop<TranscriptProofreadKey>(
        std::make_unique<TranscriptProofreadTask>(new_task()));
    const std::int64_t first = session.speak(0.0, 1.0, {"一つ目"});
    // Waits for Streaming and Final of the first transcription. The loop has then finished its
    // work, and the second one has to wake it or be taken up by the finish.
    notices_after(2);
    const std::int64_t second = session.speak(1.0, 2.0, {"二つ目"});
    // Finishing right after the second was stored must not lose it: the join returns only once it
    // is proofread.
    ASSERT_TRUE(finish(started.sender));
    (void)started.loop.join();

    EXPECT_EQ(session.variants(TextVariantType::Proofread),
              (Variants{{first, "一つ目。"}, {second, "二つ目。"}}));
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace razuvod::engine
