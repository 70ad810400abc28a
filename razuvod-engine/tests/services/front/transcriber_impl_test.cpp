/*
 * Drives a transcriber front through whole batches and checks what comes out. Tests queue
 * recogniser answers, pass a request of audio groups to `transcribe`, then drain the output
 * channels. In between, the front skips short groups, converts the audio, filters and punctuates
 * the segments, asks for speaker embeddings and takes the work off a shared backlog. Most tests
 * use fake services; some run the engine's own proofreading or speaker-embedding loop over a data
 * directory without models. Both output channels outlive a single batch, so tests that run several
 * have to drain or replace them in between.
 */
#include "services/front/transcriber_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "error/optional_model_missing.hpp"
#include "ort/data_directory.hpp"
#include "runtime/error_adapters.hpp"
#include "testing/temp_dir.hpp"
#include "transcriber_fixture.hpp"

namespace razuvod::engine::testing {
namespace {

using log::Level;
using log::testing::CapturedEvent;

// The log target expected on the front's own messages; `logged` compares it as well as the text.
constexpr std::string_view TARGET = "razuvod_engine::transcribe::transcriber_impl";

// The measured length of the group, so expected backlog figures agree with the front's to the
// nanosecond.
nanoseconds duration_of(const TranscriptAudioGroup& group) {
    return group.audio.duration().value();
}

class TranscriberImplTest : public TranscriberFixture {
  public:
    // Counts events equal in level, target and whole message, so a changed wording shows up as a
    // count of zero.
    std::size_t logged(Level level, std::string_view message) const {
        const auto all = events();
        return static_cast<std::size_t>(
            std::count(all.begin(), all.end(),
                       CapturedEvent{level, std::string(TARGET), std::string(message)}));
    }
};

// Each case is one transcribed group whose segments the recogniser answers.
struct SegmentCase {
    std::string name;
    std::vector<std::string> segments;
    Language language;
    bool with_prompt_store;
    std::vector<std::string> kept;
    std::vector<std::string> proofread;
};

TEST_F(TranscriberImplTest, SegmentsAreFilteredCleanedAndPunctuated) {
    const std::string meeting = "今日の会議を始めます";
    const std::string next = "次の議題に移ります";
    // In the run of similar segments, the first two of four are kept, `next` breaks the run, and
    // the `meeting` after it counts afresh. The suppression limit counts characters, so a word of
    // 2 never suppresses, while the punctuation limit counts bytes: "あa" has 3 + 1 = 4 and is left
    // alone, "はい" has 6 and is sent.
    const std::vector<SegmentCase> cases = {
        {"hallucinations are whole phrases only",
         {"Thank you.", "  THANK YOU.  ", "ご視聴ありがとうございました",
          "Thank you for the report"},
         Language::English,
         true,
         {"Thank you for the report"},
         {}},
        {"text that cleaning empties is dropped",
         {"♪♪♪", "  so   it   goes  "},
         Language::English,
         true,
         {"so it goes"},
         {}},
        {"a run of similar segments keeps two",
         {meeting, meeting, meeting, meeting, next, meeting},
         Language::English,
         true,
         {meeting, meeting, next, meeting},
         {}},
        {"without a prompt store nothing is suppressed",
         {meeting, meeting, meeting, meeting},
         Language::English,
         false,
         {meeting, meeting, meeting, meeting},
         {}},
        {"keys under five characters never suppress",
         {"はい", "はい", "はい", "はい"},
         Language::English,
         true,
         {"はい", "はい", "はい", "はい"},
         {}},
        {"Japanese of five bytes or more is punctuated",
         {"あa", "はい"},
         Language::Japanese,
         true,
         {"あa", "はい。"},
         {"はい"}},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        journal->proofread_texts.clear();
        // A fresh store per case keeps earlier texts from influencing the next one. The empty
        // optional stands for a session without a prompt store, which also turns off the
        // suppression of repeats.
        prompt_store = make_shared_prompt_store(
            c.with_prompt_store ? std::optional(TranscriptionPromptStore{}) : std::nullopt);
        answer(said(c.segments, c.language));
        TranscriberImpl worker = make_worker();

        std::vector<TranscriptAudioGroup> groups;
        // 2 s is above the minimum length, so the group reaches the recogniser.
        groups.push_back(group_of(2.0));
        ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));

        EXPECT_EQ(texts_of(drain(out_a.receiver)), std::vector<std::vector<std::string>>{c.kept});
        EXPECT_EQ(journal->proofread(), c.proofread);
        // Not compared here, but emptied so that lists do not pile up in the channel from case to
        // case.
        drain(out_b.receiver);
    }
}

// A recogniser's times past the end of the audio it was given (its window is longer than the
// segment) stay within that audio, so no row lands beyond the input's own time line.
TEST_F(TranscriberImplTest, SegmentTimesStayWithinTheGroupsAudio) {
    TranscriptionResult result = said({"inside the segment", "past its end"});
    // The second segment claims 1.5 s to 29 s although the group holds only 2 s of audio.
    result.segments[1].start = 1.5f;
    result.segments[1].end = 29.0f;
    answer(std::move(result));
    TranscriberImpl worker = make_worker();

    TranscriptAudioGroup group = group_of(2.0);
    // The segment starts 28 s into the session.
    group.real_time_converter =
        AudioTimeConverter({{nanoseconds::zero(), std::chrono::seconds(28)}});
    // The same mapping serves both time lines, so `end` and `global_end` must agree.
    group.global_time_converter = group.real_time_converter;
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(std::move(group));
    ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));

    const Outputs lists = drain(out_a.receiver);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 1u);
    const std::vector<TranscriptText>& texts = lists[0][0].texts;
    ASSERT_EQ(texts.size(), 2u);
    // Times are limited to the audio first and shifted afterwards: 0 and 1 s become 28 and 29 s,
    // 1.5 s becomes 29.5 s, and 29 s is cut to 2 s and becomes 30 s.
    EXPECT_EQ(texts[0].start, std::chrono::seconds(28));
    EXPECT_EQ(texts[0].end, std::chrono::seconds(29));
    EXPECT_EQ(texts[1].start, std::chrono::milliseconds(29'500));
    EXPECT_EQ(texts[1].end, std::chrono::seconds(30));
    EXPECT_EQ(texts[1].global_end, std::chrono::seconds(30));
    drain(out_b.receiver);
}

// Without the punctuation model's files, the engine's proofreading loop reports the missing
// model once and every Japanese batch is delivered unpunctuated.
TEST_F(TranscriberImplTest, JapaneseBatchesAreDeliveredWithoutThePunctuationModel) {
    test_support::TempDir data_dir;
    // The directory is new and empty, so the proofreading loop finds no punctuation model in it.
    ort::set_data_directory(data_dir.path());
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    // Published for the whole process, hence withdrawn at the end of the test: its channel is a
    // local of this test.
    publish_error_collector(collector);
    auto started = SingletonEventLoop::create<ProofreadingEvent>(
        "Proofreading", ProofreadingEventLoopState(), collector);

    const std::vector<std::string> said_texts = {"今日は晴れです明日は雨です", "会議を始めます"};
    // Two batches are needed to show that the second adds no further report.
    for (int batch = 0; batch < 2; ++batch) {
        answer(said(said_texts, Language::Japanese));
        // Built by hand instead of with `make_worker`, to put the engine's loop in the place of
        // the fake proofreading service.
        TranscriberImpl worker =
            TranscriberImpl::new_boxed(std::make_unique<ScriptedTranscriber>(script),
                                       speaker.sender(), started.sender, state.sender, clock);
        std::vector<TranscriptAudioGroup> groups;
        groups.push_back(group_of(2.0));
        ASSERT_TRUE(worker.transcribe(request_of(std::move(groups)))) << batch;
        // The texts arrive exactly as spoken, without the "。" that the fake service would append.
        EXPECT_EQ(texts_of(drain(out_a.receiver)),
                  std::vector<std::vector<std::string>>{said_texts});
        drain(out_b.receiver);
    }

    std::vector<ErrorStack> collected;
    while (auto error = errors.receiver.try_recv()) {
        collected.push_back(*std::move(error));
    }
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_NE(collected.front().to_string().find("ja_punctuation.onnx"), std::string::npos);

    { auto sender = std::move(started.sender); }
    // The loop ends once its last sender is gone. The workers' copies went with each pass above,
    // and the block before this line destroys the remaining one; otherwise the join would keep
    // waiting.
    EXPECT_TRUE(started.loop.join());
    publish_error_collector(std::nullopt);
}

// A front over the engine's speaker-embedding loop, which looks for its model in an empty data
// directory unless a test puts a file there.
class TranscriberSpeakerModelTest : public TranscriberImplTest {
  protected:
    // The loop already exists as a member at this point, but no embedding has been asked of it, so
    // the directory is in place before the first look for the model.
    void SetUp() override {
        TranscriberImplTest::SetUp();
        ort::set_data_directory(data_dir.path());
        publish_error_collector(collector);
    }
    void TearDown() override {
        { auto sender = std::move(started.sender); }
        // Workers are locals of the test bodies and have released their senders by now, so
        // dropping the fixture's own sender in the block above lets the loop end.
        EXPECT_TRUE(started.loop.join());
        // The collector is a member of this fixture and must not stay published after it.
        publish_error_collector(std::nullopt);
        TranscriberImplTest::TearDown();
    }

    TranscriberImpl make_worker_over_the_loop() {
        return TranscriberImpl::new_boxed(std::make_unique<ScriptedTranscriber>(script),
                                          started.sender, proofreading.sender(), state.sender,
                                          clock);
    }

    // Two groups of different speaker runs, each long enough for an embedding.
    TranscriptionRequest two_speakers() {
        answer(said({"first run"}));
        answer(said({"second run"}));
        std::vector<TranscriptAudioGroup> groups;
        groups.push_back(group_of(2.0, 0));
        groups.push_back(group_of(2.0, 1));
        return request_of(std::move(groups));
    }

    // Empties the channel, so each call returns only what was reported since the one before.
    std::vector<ErrorStack> collected() {
        std::vector<ErrorStack> out;
        while (auto error = errors.receiver.try_recv()) {
            out.push_back(*std::move(error));
        }
        return out;
    }

    // Order matters: the collector is built from the channel's sender, and the loop from the
    // collector.
    test_support::TempDir data_dir;
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    SingletonEventLoop::Started<SpeakerEmbeddingEvent, NoData> started =
        SingletonEventLoop::create<SpeakerEmbeddingEvent>(
            "SpeakerEmbedding", SpeakerEmbeddingEventLoopState(), collector);
};

// Without the speaker model's file every row is delivered without a speaker embedding, and the
// missing model is told once per recording, never as an error.
TEST_F(TranscriberSpeakerModelTest,
       RowsGoOnWithoutSpeakersAndTheMissingModelIsToldOncePerRecording) {
    TranscriberImpl worker = make_worker_over_the_loop();
    for (int recording = 1; recording <= 2; ++recording) {
        SCOPED_TRACE(recording);
        // A new worker needs no call for its first recording. For later ones, this call is what
        // makes the front look for the model again.
        if (recording > 1) {
            worker.begin_recording();
        }
        for (int batch = 0; batch < 2; ++batch) {
            const auto outcome = worker.transcribe(two_speakers());
            ASSERT_TRUE(outcome) << outcome.error().debug_string();
            const Outputs delivered = drain(out_a.receiver);
            EXPECT_EQ(texts_of(delivered),
                      (std::vector<std::vector<std::string>>{{"first run"}, {"second run"}}));
            for (const auto& list : delivered) {
                ASSERT_EQ(list.size(), 1u);
                // The row itself is delivered; only its embedding is left out.
                EXPECT_EQ(list[0].embedding, std::nullopt);
            }
            drain(out_b.receiver);
        }
        // The model is looked for once per recording.
        EXPECT_EQ(sink->count("Starting SpeakerEngine"), static_cast<std::size_t>(recording));
        const std::vector<ErrorStack> told = collected();
        // Four groups in two batches lead to one report, so neither the second group nor the
        // second batch repeats it.
        ASSERT_EQ(told.size(), 1u);
        // The type is what lets a receiver tell an absent optional model from a real failure.
        const auto* missing = downcast<OptionalModelMissing>(told[0].error());
        ASSERT_NE(missing, nullptr) << told[0].debug_string();
        EXPECT_EQ(missing->model(), OptionalModel::SpeakerEmbedding);
        EXPECT_NE(told[0].to_string().find("wespeaker_voxceleb_ecapa_tdnn512.onnx"),
                  std::string::npos);
    }
}

// A speaker model file that is there but does not load is a failure, as before.
TEST_F(TranscriberSpeakerModelTest, ASpeakerModelFileThatDoesNotLoadFailsTheBatch) {
    const std::filesystem::path models = data_dir.path() / "resources" / "embedded";
    std::filesystem::create_directories(models);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the loop opens it.
    std::ofstream(models / "wespeaker_voxceleb_ecapa_tdnn512.onnx") << "not an ONNX model";
    TranscriberImpl worker = make_worker_over_the_loop();

    const auto outcome = worker.transcribe(two_speakers());

    ASSERT_FALSE(outcome);
    // The file exists, so the error must not be the one for an absent model, which would let the
    // batch go on without speakers.
    EXPECT_EQ(downcast<OptionalModelMissing>(outcome.error().error()), nullptr);
    // Not even the first group is delivered, because its embedding is needed before its row can be
    // sent.
    EXPECT_EQ(texts_of(drain(out_a.receiver)), std::vector<std::vector<std::string>>{});
    // The failure goes to the caller of `transcribe` and is not also sent to the collector.
    EXPECT_TRUE(collected().empty());
}

TEST_F(TranscriberImplTest, ShortGroupsAreSkippedAndStillTakenOffTheBacklog) {
    std::vector<TranscriptAudioGroup> groups;
    // The limit is 1.2 s and inclusive: 1.1 s is skipped, exactly 1.2 s is transcribed, and the
    // empty group has nothing to transcribe.
    groups.push_back(group_of(1.1));
    groups.push_back(group_of(1.2));
    groups.push_back(group_of(0.0));
    // The empty group adds no time, but it still counts as one of the three groups: 5 waiting
    // become 2, and the 4 s added below remain.
    const nanoseconds batch = duration_of(groups[0]) + duration_of(groups[1]);
    // Two more segments wait behind this batch.
    state.sender.send(
        TranscriberState{.waiting_count = 5, .waiting_duration = batch + std::chrono::seconds(4)});
    answer(said({"the only transcribed group"}));
    TranscriberImpl worker = make_worker();

    ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));

    // Calling `received` moves the list out of the script, so it can be inspected only once.
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(texts_of(drain(out_a.receiver)),
              (std::vector<std::vector<std::string>>{{"the only transcribed group"}}));
    EXPECT_EQ(state.sender.get(), (TranscriberState{.waiting_count = 2,
                                                    .waiting_duration = std::chrono::seconds(4),
                                                    .is_transcribing = false}));
    EXPECT_EQ(logged(Level::Trace, "Skip short transcription chunk: 1.100s < MIN_SEND_SECS 1.200s"),
              1u);
    // The empty group goes without a word.
    EXPECT_EQ(logged(Level::Trace, "Start transcription: 0.0s"), 1u);
    const auto all = events();
    // Counted by prefix, whatever length the message gives, to show that the empty group caused no
    // such line.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const CapturedEvent& event) {
                                return event.message.starts_with("Skip short");
                            }),
              1);
}

TEST_F(TranscriberImplTest, EveryOutputSenderReceivesEachGroupsListOnce) {
    std::vector<TranscriptAudioGroup> groups;
    for (int i = 0; i < 3; ++i) {
        groups.push_back(group_of(2.0));
    }
    answer(said({"first group"}));
    // A group without segments still yields a list, so receivers get one list per group and can
    // keep count.
    answer(said({}));
    answer(said({"third group"}));
    // Makes the recogniser note the backlog at the start of each transcription, the only moment at
    // which the steps between groups can be seen.
    script->state = &state.sender;
    state.sender.send(
        TranscriberState{.waiting_count = 3, .waiting_duration = std::chrono::seconds(6)});
    TranscriberImpl worker = make_worker();

    auto outcome = worker.transcribe(request_of(std::move(groups)));

    ASSERT_TRUE(outcome);
    // The results have gone out through the channels, so the returned list holds none.
    EXPECT_TRUE(outcome->empty());
    const Outputs a = drain(out_a.receiver);
    const Outputs b = drain(out_b.receiver);
    EXPECT_EQ(texts_of(a),
              (std::vector<std::vector<std::string>>{{"first group"}, {}, {"third group"}}));
    // Both channels get the same lists in the same order, not a share each.
    EXPECT_EQ(a, b);
    // Each group is taken off the backlog once it is delivered.
    const std::vector<TranscriberState> seen = {
        {.waiting_count = 3, .waiting_duration = std::chrono::seconds(6), .is_transcribing = true},
        {.waiting_count = 2, .waiting_duration = std::chrono::seconds(4), .is_transcribing = true},
        {.waiting_count = 1, .waiting_duration = std::chrono::seconds(2), .is_transcribing = true},
    };
    EXPECT_EQ(script->states_seen, seen);
    EXPECT_EQ(state.sender.get(), TranscriberState{});
}

TEST_F(TranscriberImplTest, CancelledRequestEndsBeforeAnyGroup) {
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(group_of(2.0));
    groups.push_back(group_of(2.0));
    TranscriptionRequest request = request_of(std::move(groups));
    // The caller has not added these groups to the backlog, so the front adds them itself. It has
    // to take them off again even though it works on none of them.
    request.waiting_state_counted = false;
    std::stop_source pipeline;
    request.cancel_token = pipeline.get_token();
    // Stopped before the call, so the check ahead of the first group already sees it.
    pipeline.request_stop();
    TranscriberImpl worker = make_worker();

    auto outcome = worker.transcribe(std::move(request));

    ASSERT_FALSE(outcome);
    EXPECT_TRUE(root_is(outcome.error(), EngineError::Kind::TranscriptionCancelled));
    EXPECT_EQ(outcome.error().to_string(), "Transcription cancelled\n");
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(drain(out_a.receiver).empty());
    // Added by the worker itself, then taken off again.
    EXPECT_EQ(state.sender.get(), TranscriberState{});
}

// A session that drops its audio while a batch is in hand: the group being transcribed is
// delivered, the groups after it are not worked on, and the backlog is emptied.
TEST_F(TranscriberImplTest, ACancellationDuringABatchStopsItAtTheNextGroup) {
    std::vector<TranscriptAudioGroup> groups;
    for (int i = 0; i < 3; ++i) {
        groups.push_back(group_of(2.0));
    }
    answer(said({"in hand"}));
    std::stop_source pipeline;
    // The stop comes while the first group is with the recogniser. The front looks at the token
    // between groups, so this group is still finished and delivered.
    script->on_transcribe = [&pipeline] { pipeline.request_stop(); };
    TranscriptionRequest request = request_of(std::move(groups));
    request.waiting_state_counted = false;
    request.cancel_token = pipeline.get_token();
    TranscriberImpl worker = make_worker();

    auto outcome = worker.transcribe(std::move(request));

    ASSERT_FALSE(outcome);
    EXPECT_TRUE(root_is(outcome.error(), EngineError::Kind::TranscriptionCancelled));
    // One answer was queued for three groups; a second call would have been answered with an empty
    // result and would show up here.
    EXPECT_EQ(received().size(), 1U);
    EXPECT_EQ(texts_of(drain(out_a.receiver)), std::vector<std::vector<std::string>>{{"in hand"}});
    EXPECT_EQ(state.sender.get(), TranscriberState{});
}

// Each case fails one batch of three 2-second groups that the caller counted.
struct FailureCase {
    std::string name;
    // Called before the backlog is set and the request is built, so it may queue answers, change
    // the fake services or replace groups.
    std::function<void(TranscriberImplTest&, std::vector<TranscriptAudioGroup>&)> arrange;
    std::function<bool(const ErrorStack&)> root_matches;
    std::vector<std::vector<std::string>> delivered;
    // The backlog after the failure; the batch itself is 3 groups of 6 s in all.
    std::size_t waiting_count;
};

// Wraps `root_is` for one kind, so that cases rooted in an engine error and the channel case share
// one field type.
std::function<bool(const ErrorStack&)> engine_root(EngineError::Kind kind) {
    return [kind](const ErrorStack& error) { return root_is(error, kind); };
}

TEST_F(TranscriberImplTest, FailedBatchEndsTheCallAndRestoresTheBacklog) {
    // In all cases but the last, the whole batch leaves the backlog, the groups never reached
    // included, or the count would stay too high for good. In the last one the batch's length
    // cannot be worked out, so nothing is taken off and the 3 groups and 6 s remain.
    const std::vector<FailureCase> cases = {
        {"recogniser fails on the second group",
         [](TranscriberImplTest& t, auto&) {
             t.answer(said({"first group"}));
             t.answer(fail(EngineError::transcription("decoder failed")));
         },
         engine_root(EngineError::Kind::Transcription),
         {{"first group"}},
         0},
        {"proofreading fails on the second group",
         [](TranscriberImplTest& t, auto&) {
             t.answer(said({"最初の発言です"}, Language::Japanese));
             // Contains the marker on which the fake proofreading service fails; the first group's
             // text does not, so it is delivered with its "。".
             t.answer(said({PROOFREADING_FAILS + "した発言"}, Language::Japanese));
         },
         engine_root(EngineError::Kind::InvalidParameter),
         {{"最初の発言です。"}},
         0},
        {"speaker embedding fails on the first group",
         [](TranscriberImplTest& t, auto&) {
             // The flag outlasts the case, so the loop below resets it before each one.
             t.journal->embedding_fails = true;
             t.answer(said({"first group"}));
         },
         engine_root(EngineError::Kind::EmbeddingNotFound),
         {},
         0},
        {"an output channel is closed",
         [](TranscriberImplTest& t, auto&) {
             // Assigning another receiver destroys the old one, so sends through `out_b.sender`
             // fail. The first channel is served before the second, which is why it still gets the
             // first group.
             t.out_b.receiver = rt::Channel<std::vector<TranscriptionOutput>>(1).receiver;
             t.answer(said({"first group"}));
         },
         [](const ErrorStack& error) { return error.error().is<rt::ChannelSendError>(); },
         {{"first group"}},
         0},
        {"groups of one key differ in format",
         [](TranscriberImplTest&, std::vector<TranscriptAudioGroup>& groups) {
             // Key 0 is already used by the first group, at 16 kHz. The clash is found before any
             // group is delivered.
             groups[1] = group_of(2.0, 0, 48'000);
         },
         engine_root(EngineError::Kind::InvalidAudioFormat),
         {},
         0},
        {"a group's length cannot be measured",
         [](TranscriberImplTest&, std::vector<TranscriptAudioGroup>& groups) {
             // A rate of zero can be built with no frames, but its duration cannot be computed.
             groups.back().audio = audio_of(0.0, 0);
         },
         engine_root(EngineError::Kind::InvalidSampleRate),
         {},
         3},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        journal->embedding_fails = false;
        // A batch that fails early leaves answers behind, which the next case would otherwise
        // receive.
        script->answers.clear();
        std::vector<TranscriptAudioGroup> groups;
        for (std::uint64_t key = 0; key < 3; ++key) {
            // Distinct keys make each group a speaker run of its own, so an embedding failure
            // strikes at the first group.
            groups.push_back(group_of(2.0, key));
        }
        c.arrange(*this, groups);
        const TranscriberState before{.waiting_count = 3,
                                      .waiting_duration = std::chrono::seconds(6)};
        state.sender.send(before);
        TranscriberImpl worker = make_worker();

        auto outcome = worker.transcribe(request_of(std::move(groups)));

        ASSERT_FALSE(outcome);
        EXPECT_TRUE(c.root_matches(outcome.error())) << outcome.error().debug_string();
        EXPECT_EQ(texts_of(drain(out_a.receiver)), c.delivered);
        const TranscriberState after = state.sender.get();
        EXPECT_FALSE(after.is_transcribing);
        EXPECT_EQ(after.waiting_count, c.waiting_count);
        EXPECT_EQ(after.waiting_duration,
                  c.waiting_count == 0 ? nanoseconds{} : before.waiting_duration);
        // A new channel restores the receiver that one case destroys and discards the lists other
        // cases left unread.
        out_b = rt::Channel<std::vector<TranscriptionOutput>>(64);
    }
}

// With no groups there is nothing to take off, so the 2 groups and 3 s of other work must stay as
// they were.
TEST_F(TranscriberImplTest, EmptyRequestSucceedsAndLeavesTheBacklogAlone) {
    const TranscriberState before{.waiting_count = 2, .waiting_duration = std::chrono::seconds(3)};
    state.sender.send(before);
    TranscriberImpl worker = make_worker();

    EXPECT_TRUE(worker.transcribe(request_of({})));

    EXPECT_EQ(state.sender.get(), before);
    EXPECT_TRUE(drain(out_a.receiver).empty());
}

// A name that is not recognised becomes `Unknown`, while no request at all stays empty; the
// recogniser can tell the two apart.
struct LanguageCase {
    std::optional<std::string> requested;
    std::optional<Language> passed;
};

TEST_F(TranscriberImplTest, BackEndReceivesMono16kHzAudioWithLanguageAndPrompt) {
    const std::vector<LanguageCase> cases = {
        {"ja", Language::Japanese},
        {"JAPANESE", Language::Japanese},
        {"xx", Language::Unknown},
        {std::nullopt, std::nullopt},
    };
    TranscriberImpl worker = make_worker();
    for (const LanguageCase& c : cases) {
        std::vector<TranscriptAudioGroup> groups;
        // 1.5 s of stereo at 48 kHz is 72000 frames per channel. Mixed to mono and brought to 16
        // kHz, it becomes the 24000 frames expected below.
        groups.push_back(group_of(1.5, 0, 48'000, 2));
        TranscriptionRequest request = request_of(std::move(groups));
        request.language = c.requested;
        // No answer is queued, so the recogniser returns an empty result and the prompt store
        // stays empty from case to case.
        ASSERT_TRUE(worker.transcribe(std::move(request)));

        const std::vector<TranscribeData> data = received();
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].audio.spec().channels, 1u);
        EXPECT_EQ(data[0].audio.spec().sample_rate, 16'000u);
        EXPECT_EQ(data[0].audio.frame_count(), 24'000u);
        EXPECT_EQ(data[0].language, c.passed);
        // An empty store primes with the empty text; no glossary, no terms.
        EXPECT_EQ(data[0].initial_prompt, std::optional<std::string>(""));
        EXPECT_EQ(data[0].glossary_terms, std::nullopt);
    }

    // Without a store the prompt is absent, which differs from the empty text an empty store
    // gives.
    prompt_store = make_shared_prompt_store(std::nullopt);
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(group_of(1.5));
    ASSERT_TRUE(worker.transcribe(request_of(std::move(groups))));
    EXPECT_EQ(received().at(0).initial_prompt, std::nullopt);
}

TEST_F(TranscriberImplTest, TimingCallbackGetsAudioLengthAndProcessingTimePerTranscribedGroup) {
    // The front and the recogniser share this clock, so the measured time is exactly the 350 ms
    // the recogniser moves it on, whatever the machine's speed.
    script->clock = &clock;
    script->work_time = milliseconds(350);
    std::vector<std::pair<milliseconds, milliseconds>> reports;
    std::vector<TranscriptAudioGroup> groups;
    groups.push_back(group_of(1.5));
    // Below the minimum length, so it is skipped and must bring no report.
    groups.push_back(group_of(0.5));
    // Needs another key than the first group because its rate differs. The length is reported from
    // the original audio: 99225 frames at 44100 Hz are 2250 ms.
    groups.push_back(group_of(2.25, 1, 44'100));
    TranscriptionRequest request = request_of(std::move(groups));
    request.timing_callback = [&](milliseconds audio, milliseconds processing) {
        reports.emplace_back(audio, processing);
    };
    TranscriberImpl worker = make_worker();

    ASSERT_TRUE(worker.transcribe(std::move(request)));

    const std::vector<std::pair<milliseconds, milliseconds>> expected = {
        {milliseconds(1500), milliseconds(350)}, {milliseconds(2250), milliseconds(350)}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(logged(Level::Trace, "Transcription finished in 350ms"), 2u);
}

TEST_F(TranscriberImplTest, InitializeInstallsTheStatusListenerAndLoads) {
    rt::Watch<transcribe::TranscriberEvent> events{transcribe::TranscriberEvent::loading()};
    TranscriberImpl worker = make_worker();

    // The watch began at Loading, so Ready can only have come through the listener that
    // `initialize` installed before loading.
    ASSERT_TRUE(worker.initialize(events.sender));
    EXPECT_EQ(events.sender.get().kind(), transcribe::TranscriberEvent::Kind::Ready);

    // Finalising here also keeps the destructor from unloading a second time.
    ASSERT_TRUE(worker.finalize());
    EXPECT_TRUE(worker.finalized());
    EXPECT_EQ(events.sender.get().kind(), transcribe::TranscriberEvent::Kind::Finished);
}

TEST_F(TranscriberImplTest, InitializeReturnsTheLoadError) {
    script->load_outcome = fail(EngineError::not_found("model.bin"));
    // Starts at Finished, a value a failing load does not report, so finding Loading afterwards
    // proves the listener was in place before the load.
    rt::Watch<transcribe::TranscriberEvent> events{transcribe::TranscriberEvent::finished()};
    TranscriberImpl worker = make_worker();

    auto initialized = worker.initialize(events.sender);

    ASSERT_FALSE(initialized);
    EXPECT_TRUE(root_is(initialized.error(), EngineError::Kind::NotFound));
    EXPECT_EQ(events.sender.get().kind(), transcribe::TranscriberEvent::Kind::Loading);
}

struct DropCase {
    std::string name;
    Result<void> unload;
    std::vector<CapturedEvent> logged;
};

// Shows the fallback in the destructor, which unloads a worker nobody finalised. A destructor
// cannot return the error, so a failed unload is only logged.
TEST_F(TranscriberImplTest, DroppingAnUnfinalizedWorkerUnloadsItFirst) {
    const std::string target(TARGET);
    const std::vector<DropCase> cases = {
        {"unload succeeds",
         {},
         {{Level::Warn, target,
           "TranscriberImpl is not finalized before dropping. Finalizing now."}}},
        {"unload fails",
         fail(EngineError::transcription("unload failed")),
         {{Level::Warn, target,
           "TranscriberImpl is not finalized before dropping. Finalizing now."},
          {Level::Error, target,
           "Failed to finalize TranscriberImpl: Transcription error: unload failed\n"}}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The captured log grows over the whole test, so each case compares only the events after
        // this position.
        const std::size_t before = events().size();
        script->unloads = 0;
        script->unload_outcome = c.unload;
        { TranscriberImpl worker = make_worker(); }
        // The worker was destroyed at the end of the block above, so the unload has already run.
        EXPECT_EQ(script->unloads, 1);
        const auto all = events();
        EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  c.logged);
    }

    // The opposite case: a finalised worker is dropped without a further log line.
    const std::size_t before = events().size();
    // Clears the failure set by the last case, which would otherwise make `finalize` fail.
    script->unload_outcome = {};
    {
        TranscriberImpl worker = make_worker();
        ASSERT_TRUE(worker.finalize());
    }
    EXPECT_EQ(events().size(), before);
}

}  // namespace
}  // namespace razuvod::engine::testing
