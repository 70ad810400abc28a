/*
 * Runs session loops and checks what they answer, which states they reach and what they announce
 * on the process-wide bus; the last tests cover the save lock, the JSON form of the state type and
 * the saving of edited summaries. The fixture gives each session its own key and an observer that
 * records bus texts for that key. Tests send requests through the session's sender, follow the
 * state through a watch and read the record once the close is announced. Answers, states and bus
 * texts travel separately, so tests wait for one before causing the next wherever order matters.
 */
#include "engine/event_loop/transcript_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/save_edited_summary.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "observed.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/pipeline/captured_audio.hpp"

namespace razuvod::engine {
namespace {

using testing::Gate;
using testing::Observed;

using razuvod::test_support::ok;

// Each session of a test run gets a key and a history session id of its own, so the records
// of the process-wide bus can tell them apart.
TranscriptInstanceKey next_key() {
    // The counter outlives single tests, so keys run {1, 1}, {2, 1}, {3, 1} through the whole
    // process and an observer left from an earlier test cannot match a later session.
    static std::atomic<std::uint32_t> next{1};
    return TranscriptInstanceKey{KeyData{next++, 1}};
}

// The id given to the instance, the observer's filter and the expected texts all come from here,
// which keeps them in agreement.
std::string history_id_of(TranscriptInstanceKey key) {
    return "session-" + key.debug_string();
}

// What the bus said about one session, as short texts in bus order.
class SessionObserver final : public NotificationObserver {
  public:
    SessionObserver(TranscriptInstanceKey key,
                    const std::shared_ptr<Observed<std::vector<std::string>>>& record)
        : key_(key), record_(record) {}

    Result<void> notify(const NotificationType& notification) override {
        // The lock is taken before the text is built and held through the update, so the record
        // cannot vanish halfway if the test ends meanwhile. After that, notifications are accepted
        // and dropped.
        auto record = record_.lock();
        if (auto text = describe(notification); text && record) {
            record->update([&](std::vector<std::string>& seen) { seen.push_back(*text); });
        }
        return {};
    }

    // Ends with its test.
    bool is_closed() const override { return record_.expired(); }

  private:
    // Gives a text for the notifications of this session and nullopt for other kinds and other
    // sessions. get_if answers null for another kind, so each null test must stand before the key
    // is read. InstanceClosed is matched by history session id, the others by instance key.
    std::optional<std::string> describe(const NotificationType& notification) const {
        const std::string history = history_id_of(key_);
        if (const auto* n = notification.get_if<NotificationType::PostprocessRequestedFirst>();
            n != nullptr && n->instance_key == key_) {
            return "PostprocessRequestedFirst";
        }
        if (const auto* n = notification.get_if<NotificationType::PostprocessRequestedSecond>();
            n != nullptr && n->instance_key == key_) {
            return "PostprocessRequestedSecond";
        }
        if (const auto* n = notification.get_if<NotificationType::AudioPipelinesEnded>();
            n != nullptr && n->instance_key == key_) {
            const auto length =
                std::chrono::duration_cast<std::chrono::milliseconds>(n->audio_length);
            // A zero length leaves out the last part: 3000 ms gives "AudioPipelinesEnded session-…
            // 3000 ms", while a session without captured audio gives the text without a number. A
            // missing history id shows as "None" and so fails the comparison instead of passing
            // unnoticed.
            return "AudioPipelinesEnded " + n->history_session_id.value_or("None") +
                   (length.count() != 0 ? " " + std::to_string(length.count()) + " ms" : "");
        }
        if (const auto* n = notification.get_if<NotificationType::InstanceTasksCompleted>();
            n != nullptr && n->instance_key == key_) {
            return "InstanceTasksCompleted";
        }
        if (const auto* n = notification.get_if<NotificationType::InstanceClosed>();
            n != nullptr && n->history_session_id == history) {
            return "InstanceClosed " + history;
        }
        return std::nullopt;
    }

    TranscriptInstanceKey key_;
    // Weak, because the bus owns the observer while the Session owns the record. A strong pointer
    // here would keep is_closed() false for good.
    std::weak_ptr<Observed<std::vector<std::string>>> record_;
};

// A stand-in audio-pipeline loop's sender: only its key and what it captured matter to a
// session.
TranscriptAudioPipelineEventSender pipeline_sender(
    std::uint32_t index, std::shared_ptr<const CapturedAudio> captured = nullptr) {
    // The channel is local and just its sending end leaves the function, so the result serves to
    // be held and recognised by key, not to deliver events.
    rt::Channel<TranscriptAudioPipelineEvent> queue(1);
    return TranscriptAudioPipelineEventSender(
        std::move(queue.sender), {TranscriptAudioPipelineKey{KeyData{index, 1}}, captured});
}

// Blocks until the watch shows the wanted state. Reading marks the value seen before changed()
// waits, so a write between the two calls makes changed() return at once. A state is noticed if it
// is still current when read, so callers should wait for states that last until the test itself
// acts.
void wait_for_state(TranscriptInstanceStateReceiver& receiver, TranscriptInstanceState state) {
    while (receiver.get_and_mark_seen() != state) {
        // A false answer means that no further state can come; without this check the loop would
        // spin forever. ASSERT_TRUE leaves just this helper, so the calling test runs on after the
        // failure.
        ASSERT_TRUE(receiver.changed())
            << "the loop ended before reaching " << transcript_instance_state_name(state);
    }
}

// One running session loop, with what the bus said about it.
struct Session {
    TranscriptInstanceKey key;
    TranscriptInstanceEventSender sender;
    InstanceEventLoop loop;
    // The owning reference to the record; the observer on the bus holds a weak one.
    std::shared_ptr<Observed<std::vector<std::string>>> notifications;

    // Waits until the bus has announced the loop's end.
    std::vector<std::string> notifications_until_closed() {
        const std::string closed = "InstanceClosed " + history_id_of(key);
        // Waits without a time limit, so call this after a close has been sent, or the test hangs.
        notifications->wait_until([&](const std::vector<std::string>& seen) {
            return std::ranges::find(seen, closed) != seen.end();
        });
        return notifications->read([](const std::vector<std::string>& seen) { return seen; });
    }
};

// Starts sessions for a test and ends them with it. Each session starts through start(), which
// ties together the key, the history id, the observer and the loop.
class TranscriptInstanceLoopTest : public ::testing::Test {
  protected:
    // Closes and joins the loops in the destructor body, while the temporary folder and the error
    // channel still exist, as members are destroyed after the body. The results are ignored
    // because a test may already have closed or joined its session. Leases held by the test body
    // are gone by now, since its locals die before the fixture.
    ~TranscriptInstanceLoopTest() override {
        for (Session& session : sessions_) {
            (void)close(session.sender);
            (void)session.loop.join();
        }
    }

    Session& start(TranscriptInstance instance) {
        const TranscriptInstanceKey key = next_key();
        // Must happen before the instance is moved into the loop, and it replaces any id the
        // caller had set.
        instance.set_history_session_id(history_id_of(key));
        auto notifications = std::make_shared<Observed<std::vector<std::string>>>();
        // The observer is registered before the loop starts, so that nothing the loop announces
        // can come too early to be recorded.
        NotificationCenter::add_observer(std::make_unique<SessionObserver>(key, notifications));
        auto started = ok(InstanceEventLoop::create<TranscriptInstanceEvent>(
            "TranscriptInstance",
            TranscriptInstanceEventLoopState::create(std::move(instance), key),
            TranscriptInstanceEventData{key, SummarySaveLock()},
            RazuvodEngineErrorCollector(errors_.sender)));
        // Callers keep the returned reference while they start further sessions. A deque leaves
        // references to its elements valid on emplace_back, where a vector could move them.
        return sessions_.emplace_back(Session{key, std::move(started.sender),
                                              std::move(started.loop), std::move(notifications)});
    }

    Session& start_in_memory() { return start(ok(TranscriptInstance::new_in_memory())); }

    // The file name is fixed and the folder belongs to one test's fixture, so a second call in the
    // same test would open the same path.
    Session& start_on_file() {
        return start(ok(TranscriptInstance::create(folder_.path() / TRANSCRIPT_DATA_FILE_NAME)));
    }

    razuvod::test_support::TempDir folder_{"razuvod-instance-loop"};
    rt::Channel<ErrorStack> errors_{RazuvodEngineErrorCollector::CAPACITY};
    std::deque<Session> sessions_;
};

// Checks that a request answered what the same operation answers when called directly;
// answers the request's value.
template <class T, class Direct>
T expect_same(std::string_view operation, Result<T> via_loop, Direct&& direct) {
    SCOPED_TRACE(operation);
    // Brings the direct call into the same form as the request's answer. An operation that returns
    // void counts as success; a plain value or a Result converts to Result<T>.
    const Result<T> expected = [&]() -> Result<T> {
        if constexpr (std::is_void_v<std::invoke_result_t<Direct>>) {
            direct();
            return {};
        } else {
            return direct();
        }
    }();
    // The message is built just when the check fails, which means that exactly one side holds an
    // error. Choosing by via_loop therefore asks for the error on the side that has one.
    EXPECT_EQ(via_loop.has_value(), expected.has_value())
        << (via_loop ? expected.error().to_string() : via_loop.error().to_string());
    if (via_loop && expected) {
        if constexpr (!std::is_void_v<T>) {
            EXPECT_TRUE(*via_loop == *expected);
            // The loop's value is handed back so that a test can use a new id in later requests,
            // as with embedding_id.
            return std::move(*via_loop);
        }
    } else if (!via_loop && !expected) {
        // Errors are compared by text and not by the source places they collected, which differ
        // between the loop and the direct call.
        EXPECT_EQ(via_loop.error().to_string(), expected.error().to_string());
    }
    if constexpr (!std::is_void_v<T>) {
        // Reached when an answer was an error or the two sides disagreed. The test goes on with an
        // empty value, so T must be default constructible.
        return T{};
    }
}

// Sends the request to `session` and runs the operation of the same name on `twin`.
#define EXPECT_SAME_ANSWER(operation, ...)                                        \
    expect_same(#operation, operation(session.sender __VA_OPT__(, ) __VA_ARGS__), \
                [&] { return twin.operation(__VA_ARGS__); })

// Puts two empty instances through the same operations, one by requests and one by direct calls,
// and compares each pair of answers. Both must see the same steps in the same order, or the ids
// they assign would drift apart. Expected values are mostly not spelt out: a request that fails is
// fine as long as the direct call fails with the same text.
TEST_F(TranscriptInstanceLoopTest, EachOperationRequestAnswersAsTheOperationItself) {
    Session& session = start_in_memory();
    TranscriptInstance twin = ok(TranscriptInstance::new_in_memory());
    const SQLColor red{.r = 200, .g = 10, .b = 10, .a = 255};
    const SQLColor blue{.r = 10, .g = 10, .b = 200, .a = 255};

    // The session no longer bears the id from history_id_of(), by which the observer recognises
    // InstanceClosed, so this test does not wait for the bus.
    EXPECT_SAME_ANSWER(set_history_session_id, std::optional<std::string>("history-1"));
    EXPECT_SAME_ANSWER(history_session_id);
    EXPECT_SAME_ANSWER(set_user_data_save_directory,
                       std::optional<std::filesystem::path>("/recordings/out"));
    EXPECT_SAME_ANSWER(get_save_directory);
    EXPECT_SAME_ANSWER(add_audio_device_info,
                       AudioDeviceInfo{"Mic", true, AudioDeviceType::Microphone});
    EXPECT_SAME_ANSWER(get_audio_device_names);
    EXPECT_SAME_ANSWER(get_audio_devices);
    EXPECT_SAME_ANSWER(set_audio_device_source_path, 0, std::filesystem::path("/in/a.wav"));
    EXPECT_SAME_ANSWER(get_audio_device_source_path, 0);
    // One device was added, at index 0, so index 3 compares the answers for a device that is not
    // there.
    EXPECT_SAME_ANSWER(get_audio_device_source_path, 3);

    const TranscriptDataV1 spoken{
        .transcript = {SegmentV1{.text = "hello", .start = 0.0, .end = 0.4, .global_end = 0.4},
                       SegmentV1{.text = "world",
                                 .start = 0.4,
                                 .end = 0.6,
                                 .global_start = 0.4,
                                 .global_end = 0.6}}};
    EXPECT_SAME_ANSWER(insert, spoken);
    // Empty data is a case of its own: both routes must treat an insert without segments alike.
    EXPECT_SAME_ANSWER(insert, TranscriptDataV1{});
    EXPECT_SAME_ANSWER(inset_segment, 1, SegmentV1{.text = "again", .start = 1.0, .end = 1.5});
    EXPECT_SAME_ANSWER(add_segment_text_variant, 1,
                       SegmentTextVariantV1{.variant_type = TextVariantType::Proofread,
                                            .lang = Language::Japanese,
                                            .text = "hello!"});
    EXPECT_SAME_ANSWER(get_all_transcription_text_variants_by_lang_latest, TextVariantType::Raw,
                       "unknown");
    EXPECT_SAME_ANSWER(get_all_transcription_text_variants_latest, TextVariantType::Raw);
    EXPECT_SAME_ANSWER(get_segments, 1);

    EXPECT_SAME_ANSWER(new_speaker, SpeakerV1{.id = 5, .name = "Alice", .color = red});
    // The same name under another id: whatever the instance decides about the duplicate, the
    // request must report the same.
    EXPECT_SAME_ANSWER(new_speaker, SpeakerV1{.id = 6, .name = "Alice", .color = red});
    EXPECT_SAME_ANSWER(add_speaker_probabilities, 1,
                       std::vector<SpeakerProbV1>{SpeakerProbV1{.speaker_id = 5, .prob = 0.5f}});
    // The id is taken from the answer instead of being assumed, since the requests below depend on
    // it; adding 100 then gives an id that was not handed out here.
    const std::int64_t embedding_id =
        EXPECT_SAME_ANSWER(add_embedding, std::vector<float>(256, 0.25f), 1.0f);
    EXPECT_SAME_ANSWER(get_embedding, embedding_id);
    EXPECT_SAME_ANSWER(export_speaker_embedding_to_store, 5);
    EXPECT_SAME_ANSWER(pre_new_speaker_with_embedding_id, SpeakerV1{.name = "Bob", .color = blue},
                       embedding_id);
    EXPECT_SAME_ANSWER(get_chunk_speaker, embedding_id);
    EXPECT_SAME_ANSWER(get_chunk_speaker, embedding_id + 100);
    EXPECT_SAME_ANSWER(get_transcription_id_from_embedding_id, embedding_id);
    EXPECT_SAME_ANSWER(get_all_transcriptions_merge_short_segment);
    EXPECT_SAME_ANSWER(get_all_transcriptions);
    EXPECT_SAME_ANSWER(get_transcriptions_after_target_id, 1);
    EXPECT_SAME_ANSWER(get_transcription, 1);
    EXPECT_SAME_ANSWER(get_transcription, 99);
    EXPECT_SAME_ANSWER(get_transcriptions_len);
    EXPECT_SAME_ANSWER(get_segments_len);
    EXPECT_SAME_ANSWER(get_speakers_len);
    EXPECT_SAME_ANSWER(new_speaker_for_transcription_id, SpeakerV1{.name = "Carol", .color = blue},
                       1);
    const std::int64_t dave =
        EXPECT_SAME_ANSWER(pre_add_speaker_name, SpeakerV1{.name = "Dave", .color = red});
    EXPECT_SAME_ANSWER(is_speaker_exists, "Alice");
    EXPECT_SAME_ANSWER(get_speaker_id, "Alice");
    EXPECT_SAME_ANSWER(get_speaker_id, "Nobody");
    EXPECT_SAME_ANSWER(change_speaker_name, 5, "Alicia");
    EXPECT_SAME_ANSWER(set_speaker_color, 5, blue);
    EXPECT_SAME_ANSWER(change_speaker, 1, 5);
    EXPECT_SAME_ANSWER(delete_speaker, dave);
    EXPECT_SAME_ANSWER(get_all_speakers);

    const TranscriptSummaryV1 section{
        .time = 1'000, .summary = "# Part one", .global_start = 0.0, .global_end = 0.6};
    EXPECT_SAME_ANSWER(add_transcript_summary, section);
    // Two equal sections go in at once, so the replacement is also compared for a list with
    // duplicates.
    EXPECT_SAME_ANSWER(replace_transcript_summaries_by_finality, false,
                       std::vector<TranscriptSummaryV1>{section, section});
    EXPECT_SAME_ANSWER(save_final_transcript_summary, "# All of it", 2'000);
    EXPECT_SAME_ANSWER(get_all_transcript_summaries);
    EXPECT_SAME_ANSWER(get_duration_seconds);
    EXPECT_SAME_ANSWER(get_statistics);

    // The macro expands its arguments twice, so the loop writes each export first and the twin
    // then writes to the same path.
    const std::filesystem::path out = folder_.path();
    EXPECT_SAME_ANSWER(export_transcript, out / "transcript.csv",
                       TranscriptExportConfig{.format = TranscriptExportConfig::Format::Csv});
    EXPECT_SAME_ANSWER(
        export_summaries, out / "summaries.md",
        TranscriptSummaryExportConfig{.format = TranscriptSummaryExportFormat::Markdown,
                                      .section_summaries = true,
                                      .final_summary = true});
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "transcript.csv"));
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "summaries.md"));
    // summaries.md is a regular file by now, so nothing can be created beneath it. This compares
    // how both routes report a failed write.
    EXPECT_SAME_ANSWER(export_summaries, out / "summaries.md" / "inside-a-file.md",
                       TranscriptSummaryExportConfig{.format = TranscriptSummaryExportFormat::Text,
                                                     .final_summary = true});
}

#undef EXPECT_SAME_ANSWER

// Follows a session through its states: a pipeline takes Idle to Transcribing, the end of the last
// pipeline gives Stopping while a lease is still out, the lease's end gives Finished, and a close
// gives Closed.
TEST_F(TranscriptInstanceLoopTest, SessionRunsFromIdleToClosedAnnouncingEachStepOnce) {
    Session& session = start_on_file();
    TranscriptInstanceStateReceiver state = ok(get_instance_state_watch(session.sender));
    EXPECT_EQ(state.get_and_mark_seen(), TranscriptInstanceState::Idle);

    // An absent purpose still yields a name, with empty quotes at its end.
    std::optional<TaskAssigner> lease = ok(get_instance_task_assigner(session.sender, {}));
    EXPECT_EQ(lease->name(), "TranscriptInstance " + session.key.debug_string() + " \"\"");
    EXPECT_TRUE(ok(has_instance_task_assigner(session.sender)));

    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(41)));
    wait_for_state(state, TranscriptInstanceState::Transcribing);

    // The pipeline's end reaches the session through its own observer on the bus.
    NotificationCenter::spawn_notify(
        NotificationType::AudioPipelineFinished{TranscriptAudioPipelineKey{KeyData{41, 1}}});
    wait_for_state(state, TranscriptInstanceState::Stopping);
    // Stopping is written midway through the removal: a request answered after it lets the
    // removal end before the lease goes, else the removal itself would find no lease left.
    EXPECT_TRUE(ok(has_instance_task_assigner(session.sender)));

    // With the pipeline already removed, this lease is the last thing that keeps the session from
    // Finished.
    lease.reset();
    wait_for_state(state, TranscriptInstanceState::Finished);
    EXPECT_FALSE(ok(has_instance_task_assigner(session.sender)));

    // The close answer is sent before Closed is written.
    auto [reply, answer] = rt::Oneshot<Result<void>>();
    // Sent by hand instead of through close(), so that the answer stays unread in its channel
    // until Closed has been seen.
    ok(session.sender.send(
        TranscriptInstanceEvent{TranscriptInstanceEvent::Close{std::move(reply)}}, "Instance"));
    wait_for_state(state, TranscriptInstanceState::Closed);
    // try_recv() does not wait, so finding an answer here proves that it was sent before Closed
    // became visible.
    auto answered = answer.try_recv();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(*answered);

    const std::string history = history_id_of(session.key);
    // The whole list is compared, so a repeated or extra announcement fails too. The pipeline had
    // no captured audio, hence no length in the first text.
    EXPECT_EQ(session.notifications_until_closed(),
              (std::vector<std::string>{"AudioPipelinesEnded " + history, "InstanceTasksCompleted",
                                        "InstanceClosed " + history}));
}

// The announced length is the longest single input, not the sum and not the last one removed.
TEST_F(TranscriptInstanceLoopTest, TheRecordingsAudioLastsAsLongAsItsLongestInput) {
    Session& session = start_in_memory();
    // A microphone paused for a while beside the system audio, and an input that says nothing.
    auto microphone = std::make_shared<CapturedAudio>();
    // 48000 * 12 + 24000 is 600000 samples, which at 48000 a second make 12.5 seconds.
    microphone->add(48000 * 12 + 24000, 48000);
    auto system_audio = std::make_shared<CapturedAudio>();
    // 44100 * 95 + 11025 is 4200525 samples, which at 44100 a second make 95.25 seconds, the 95250
    // ms expected below.
    system_audio->add(44100 * 95 + 11025, 44100);
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(81, microphone)));
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(82, system_audio)));
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(83)));
    // The longest input goes first, so its length has to be remembered until the last pipeline is
    // removed.
    for (std::uint32_t index : {82, 81, 83}) {
        ok(remove_audio_pipeline_sender(session.sender,
                                        TranscriptAudioPipelineKey{KeyData{index, 1}}));
    }

    ok(close(session.sender));
    const std::string history = history_id_of(session.key);
    // front() is enough here: the audio text has to come before anything else the session says.
    EXPECT_EQ(session.notifications_until_closed().front(),
              "AudioPipelinesEnded " + history + " 95250 ms");
}

TEST_F(TranscriptInstanceLoopTest, LastLeaseDroppedWhileTranscribingFinishesAndServesOn) {
    Session& session = start_in_memory();
    TranscriptInstanceStateReceiver state = ok(get_instance_state_watch(session.sender));
    std::optional<TaskAssigner> lease =
        ok(get_instance_task_assigner(session.sender, std::string("summarize")));
    EXPECT_EQ(lease->name(), "TranscriptInstance " + session.key.debug_string() + " \"summarize\"");
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(51)));
    wait_for_state(state, TranscriptInstanceState::Transcribing);

    // The pipeline is still registered, so the session goes straight from Transcribing to Finished
    // without a Stopping in between.
    lease.reset();
    wait_for_state(state, TranscriptInstanceState::Finished);
    EXPECT_EQ(ok(get_transcriptions_len(session.sender)), 0);
    // Finished describes the session's work, not its loop, which goes on answering requests until
    // it is closed.
    EXPECT_FALSE(is_finished(session.sender));

    // A new pipeline takes a finished session back to Transcribing.
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(52)));
    wait_for_state(state, TranscriptInstanceState::Transcribing);
}

// The lease and the pipeline's removal can reach the session in either order. Here the lease goes
// first, so the two announcements come the other way round from the full run above.
TEST_F(TranscriptInstanceLoopTest, PipelineLeaseGoneBeforeItsRemovalStillEndsFinished) {
    Session& session = start_in_memory();
    TranscriptInstanceStateReceiver state = ok(get_instance_state_watch(session.sender));
    std::optional<TaskAssigner> lease =
        ok(get_instance_task_assigner(session.sender, std::string("TranscriptAudioPipeline")));
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(71)));
    wait_for_state(state, TranscriptInstanceState::Transcribing);

    // The pipeline's loop ended and dropped its lease before the bus brought its removal.
    lease.reset();
    wait_for_state(state, TranscriptInstanceState::Finished);
    // Waits for the text itself, not just the state, so that it is in the record before the
    // removal below causes the next one.
    session.notifications->wait_until([](const std::vector<std::string>& seen) {
        return std::ranges::find(seen, "InstanceTasksCompleted") != seen.end();
    });
    ok(remove_audio_pipeline_sender(session.sender, TranscriptAudioPipelineKey{KeyData{71, 1}}));
    // A late removal must not take a finished session back to Stopping.
    EXPECT_EQ(state.get(), TranscriptInstanceState::Finished);

    ok(close(session.sender));
    const std::string history = history_id_of(session.key);
    EXPECT_EQ(session.notifications_until_closed(),
              (std::vector<std::string>{"InstanceTasksCompleted", "AudioPipelinesEnded " + history,
                                        "InstanceClosed " + history}));
}

TEST_F(TranscriptInstanceLoopTest, ACloseBeforeThePipelinesRemovalStillAnnouncesTheirAudio) {
    Session& session = start_in_memory();
    TranscriptInstanceStateReceiver state = ok(get_instance_state_watch(session.sender));
    std::optional<TaskAssigner> lease =
        ok(get_instance_task_assigner(session.sender, std::string("TranscriptAudioPipeline")));
    auto captured = std::make_shared<CapturedAudio>();
    // 16000 * 3 samples at 16000 a second make 3 seconds, announced as 3000 ms.
    captured->add(16000 * 3, 16000);
    ok(add_audio_pipeline_sender(session.sender, pipeline_sender(91, captured)));
    wait_for_state(state, TranscriptInstanceState::Transcribing);

    // The pipeline's loop ended and dropped its lease, and the session, Finished, is closed
    // before the bus has brought the pipeline's removal.
    lease.reset();
    wait_for_state(state, TranscriptInstanceState::Finished);
    ok(close(session.sender));

    const std::string history = history_id_of(session.key);
    // The pipeline is never removed in this test, so the close itself has to announce the end of
    // its audio, and do so before InstanceClosed.
    EXPECT_EQ(session.notifications_until_closed(),
              (std::vector<std::string>{"InstanceTasksCompleted",
                                        "AudioPipelinesEnded " + history + " 3000 ms",
                                        "InstanceClosed " + history}));
}

TEST_F(TranscriptInstanceLoopTest, CloseDropsWhatIsQueuedBehindItAndEndsTheLoop) {
    Session& session = start_on_file();
    TranscriptInstanceStateReceiver state = ok(get_instance_state_watch(session.sender));
    SignalReceiver postprocess = ok(get_postprocess_event_receiver(session.sender));

    // The loop is held inside a request while a close and another request queue up.
    Gate entered;
    Gate release;
    // execute() blocks until the loop has answered, so it needs a thread of its own; the test
    // thread must stay free to queue events and open the gate.
    std::thread busy([&] {
        ok(execute(session.sender, [&](TranscriptInstance&) -> Result<void> {
            entered.open();
            release.wait();
            return {};
        }));
    });
    // Without this wait the close could reach the loop before the blocking request, and nothing
    // would be queued behind it.
    entered.wait();
    auto [close_reply, close_answer] = rt::Oneshot<Result<void>>();
    // close() would wait for its answer, which cannot come while the loop is held, so the event is
    // sent directly and the answer read later.
    ok(session.sender.send(
        TranscriptInstanceEvent{TranscriptInstanceEvent::Close{std::move(close_reply)}},
        "Instance"));
    auto [late_reply, late_answer] = rt::Oneshot<Result<std::int64_t>>();
    ok(session.sender.send(TranscriptInstanceEvent{TranscriptInstanceEvent::GetTranscriptionsLen{
                               std::move(late_reply)}},
                           "Instance"));
    release.open();
    busy.join();

    EXPECT_TRUE(close_answer.recv().value());
    // The loop drops the queued request with its reply end, so recv() comes back empty instead of
    // waiting forever.
    EXPECT_FALSE(late_answer.recv()) << "the request behind the close was answered";
    ok(session.loop.join());

    EXPECT_TRUE(is_finished(session.sender));
    // The sender outlives its loop: a request now fails with NotAvailable, while closing once more
    // still counts as success.
    auto after = get_transcriptions_len(session.sender);
    ASSERT_FALSE(after);
    EXPECT_TRUE(root_is(after.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(after.error().to_string(), "Not available Instance\n");
    EXPECT_TRUE(close(session.sender));

    // The watch keeps its last value after the writer is gone, so Closed can still be read;
    // changed() then answers false instead of blocking.
    wait_for_state(state, TranscriptInstanceState::Closed);
    EXPECT_FALSE(state.changed()) << "the state watch outlived the loop";
    EXPECT_FALSE(postprocess.changed()) << "the post-process signal outlived the loop";
    EXPECT_EQ(session.notifications_until_closed().back(),
              "InstanceClosed " + history_id_of(session.key));
}

// The bus is shared by all sessions, so each one must ignore the end of a pipeline that it does
// not own.
TEST_F(TranscriptInstanceLoopTest, AnotherSessionsPipelineEndingLeavesThisSessionTranscribing) {
    Session& ours = start_in_memory();
    Session& theirs = start_in_memory();
    TranscriptInstanceStateReceiver our_state = ok(get_instance_state_watch(ours.sender));
    TranscriptInstanceStateReceiver their_state = ok(get_instance_state_watch(theirs.sender));
    const TranscriptAudioPipelineKey our_pipeline{KeyData{61, 1}};
    const TranscriptAudioPipelineKey their_pipeline{KeyData{62, 1}};
    // Leases keep both sessions at work, so their ends show as Stopping.
    TaskAssigner our_lease = ok(get_instance_task_assigner(ours.sender, {}));
    TaskAssigner their_lease = ok(get_instance_task_assigner(theirs.sender, {}));
    ok(add_audio_pipeline_sender(ours.sender, pipeline_sender(61)));
    ok(add_audio_pipeline_sender(theirs.sender, pipeline_sender(62)));
    wait_for_state(our_state, TranscriptInstanceState::Transcribing);
    wait_for_state(their_state, TranscriptInstanceState::Transcribing);

    NotificationCenter::spawn_notify(NotificationType::AudioPipelineFinished{their_pipeline});
    wait_for_state(their_state, TranscriptInstanceState::Stopping);
    // Removing an unknown pipeline succeeds and changes nothing. Sending the request directly
    // makes the case certain, whenever the bus delivers the same news.
    ok(remove_audio_pipeline_sender(ours.sender, their_pipeline));
    EXPECT_EQ(our_state.get(), TranscriptInstanceState::Transcribing);

    // Our observer saw their pipeline's end first; only our own ends our recording.
    NotificationCenter::spawn_notify(NotificationType::AudioPipelineFinished{our_pipeline});
    wait_for_state(our_state, TranscriptInstanceState::Stopping);
    ok(close(ours.sender));
    // InstanceTasksCompleted is absent because our_lease is still held when the session closes.
    EXPECT_EQ(ours.notifications_until_closed(),
              (std::vector<std::string>{"AudioPipelinesEnded " + history_id_of(ours.key),
                                        "InstanceClosed " + history_id_of(ours.key)}));
}

TEST_F(TranscriptInstanceLoopTest, PostprocessRequestRaisesTheSignalAndAnnouncesItTwice) {
    Session& session = start_in_memory();
    SignalReceiver first = ok(get_postprocess_event_receiver(session.sender));
    // Each request for a receiver gives an independent one, and a single raise must show on both.
    SignalReceiver second = ok(get_postprocess_event_receiver(session.sender));
    EXPECT_FALSE(first.has_changed());

    ok(request_postprocess(session.sender));
    // has_changed() does not wait, so the signal must have been raised before the request was
    // answered.
    EXPECT_TRUE(first.has_changed());
    EXPECT_TRUE(second.has_changed());
    ok(close(session.sender));
    // No pipeline was added and no lease taken, so neither of their announcements appears.
    EXPECT_EQ(session.notifications_until_closed(),
              (std::vector<std::string>{"PostprocessRequestedFirst", "PostprocessRequestedSecond",
                                        "InstanceClosed " + history_id_of(session.key)}));
}

TEST_F(TranscriptInstanceLoopTest, ExecuteAnswersTheFunctionsValueAndItsErrorWithTheLoopsPlace) {
    Session& session = start_in_memory();
    auto count = execute(session.sender, [](TranscriptInstance& instance) {
        return instance.get_transcriptions_len();
    });
    EXPECT_EQ(ok(std::move(count)), 0);

    // A unique_ptr cannot be copied, so this fails to compile if the answer's way back from the
    // loop copies the value.
    auto moved_only =
        execute(session.sender, [](TranscriptInstance&) -> Result<std::unique_ptr<int>> {
            return std::make_unique<int>(7);
        });
    EXPECT_EQ(*ok(std::move(moved_only)), 7);

    auto failed = execute(session.sender, [](TranscriptInstance&) -> Result<std::string> {
        return fail(EngineError::invalid_parameter("refused"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Invalid parameter: refused\n");
    // The error text stays as the function made it; the loop adds its own source place to the
    // callers. Only the end of the path is compared, because its start depends on the build.
    const auto& callers = failed.error().callers();
    EXPECT_TRUE(std::ranges::any_of(callers, [](const Location& where) {
        return std::string_view(where.file).ends_with("event_loop/transcript_instance.cpp");
    })) << failed.error().debug_string();
    // The instance stays usable.
    EXPECT_EQ(ok(get_transcriptions_len(session.sender)), 0);
}

TEST_F(TranscriptInstanceLoopTest, SummarySaveLockServesWaitersInArrivalOrderWhileRequestsGoOn) {
    Session& session = start_in_memory();
    // In an optional, so that the test can release the lock at a chosen moment with reset().
    std::optional<SummarySaveLock::Guard> held = lock_summary_save(session.sender);
    Observed<std::vector<std::string>> order;
    auto waiter = [&](std::string name) {
        return std::thread([&, name] {
            SummarySaveLock::Guard guard = lock_summary_save(session.sender);
            order.update([&](std::vector<std::string>& seen) { seen.push_back(name); });
            // A holder's own requests are served.
            EXPECT_EQ(ok(get_transcriptions_len(session.sender)), 0);
        });
    };
    // The lock travels in the sender's shared event data and is taken without holding up the loop,
    // which is why requests are still answered while it is held.
    const SummarySaveLock& lock = session.sender.data().summary_save_lock;
    std::thread first = waiter("first");
    // The second thread starts once the first is in line. Without this wait the scheduler would
    // decide the arrival order that the test is about.
    while (lock.waiting() != 1) {
        std::this_thread::yield();
    }
    std::thread second = waiter("second");
    while (lock.waiting() != 2) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ok(get_transcriptions_len(session.sender)), 0);
    // Nobody may be served while held exists; the request above shows that the loop itself is not
    // blocked.
    EXPECT_TRUE(order.read([](const auto& seen) { return seen.empty(); }));

    held.reset();
    first.join();
    second.join();
    EXPECT_EQ(order.read([](const auto& seen) { return seen; }),
              (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace razuvod::engine

namespace razuvod::engine {
namespace {

// Binary mode keeps line endings as written. A file that cannot be opened reads as an empty
// string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SummarySaveLockTest, AWaiterAbortedInLineGivesUpItsTurn) {
    SummarySaveLock lock;
    std::optional<SummarySaveLock::Guard> held = lock.lock();
    rt::JoinHandle<void> aborted = rt::spawn("aborted waiter", [&] { (void)lock.lock(); });
    // The waiter must be in line before it is aborted, or the test would not cover leaving the
    // queue.
    while (lock.waiting() != 1) {
        std::this_thread::yield();
    }
    std::atomic<bool> served = false;
    rt::JoinHandle<void> next = rt::spawn("next waiter", [&] {
        SummarySaveLock::Guard guard = lock.lock();
        served = true;
    });
    while (lock.waiting() != 2) {
        std::this_thread::yield();
    }
    // An aborted task joins without a result. Its place goes at once, so the count falls from 2 to
    // 1, but the next waiter still has to wait for held.
    aborted.abort();
    EXPECT_FALSE(aborted.join());
    EXPECT_EQ(lock.waiting(), 1u);
    EXPECT_FALSE(served);

    // The turn must pass to the second waiter; if the aborted one still kept its place, this join
    // would hang.
    held.reset();
    EXPECT_TRUE(next.join());
    EXPECT_TRUE(served);
    // Nobody holds the lock any more.
    SummarySaveLock::Guard again = lock.lock();
}

TEST(TranscriptInstanceStateTest, IsAStringUnionOfItsSixValues) {
    json::TypeCatalogue catalogue;
    type_definition(catalogue, json::As<TranscriptInstanceState>{});
    const json::NamedType* entry = catalogue.find(
        "razuvod_engine::engine::event_loop::transcript_instance::TranscriptInstanceState");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->docs, " 文字起こしインスタンスの稼働状態です。");
    const auto& body = std::get<json::Enumeration>(entry->body);
    EXPECT_EQ(body.representation, json::Representation::external());
    // The order matters twice: it must match the catalogue's variants and the enum's numeric
    // values, since the loop casts the index to a state. For i = 1 it expects Transcribing and
    // writes the text Transcribing in quotes.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Idle", " 待機中。"},
        {"Transcribing", " 文字起こし中。"},
        {"Pausing", " 一時停止処理中。"},
        {"Stopping", " 停止処理中。"},
        {"Finished", " 関連タスクが完了した状態。"},
        {"Closed", " インスタンスが閉じられた状態。"},
    };
    // ASSERT and not EXPECT, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(body.variants.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json::Variant& variant = body.variants[i];
        EXPECT_EQ(variant.shape, json::Shape::Unit);
        EXPECT_EQ(std::pair(variant.name, variant.docs), expected[i]);
        std::string written;
        json::Writer writer(written);
        write_json(writer, static_cast<TranscriptInstanceState>(i));
        EXPECT_EQ(written, "\"" + expected[i].first + "\"");
    }
}

class SaveEditedSummaryTest : public TranscriptInstanceLoopTest {
  protected:
    std::vector<TranscriptSummaryV1> stored(const Session& session) {
        return ok(get_all_transcript_summaries(session.sender));
    }

    // Named but not created, so tests can check that saving makes it, or that a failed save leaves
    // it absent. The base class, and with it folder_, is built first, so the path is ready here.
    const std::filesystem::path out_ = folder_.path() / "out";
};

TEST_F(SaveEditedSummaryTest, SyncedSummaryReplacesItsNewestFiles) {
    Session& session = start_on_file();
    // Without an id and with true as the last argument, a new summary is stored; its id in the
    // result lets the next call edit the same one.
    const SummarySaveResult saved =
        ok(save_edited_summary(session.sender, out_, std::nullopt, "# First **draft**", true));
    EXPECT_EQ(saved.file_sync, SummaryFileSyncStatus::Synced);
    EXPECT_EQ(read_text(out_ / "summary" / "summary.md"), "# First **draft**");

    const SummarySaveResult edited =
        ok(save_edited_summary(session.sender, out_, saved.id, "# Second", true));
    EXPECT_EQ(edited, (SummarySaveResult{saved.id, SummaryFileSyncStatus::Synced}));
    EXPECT_EQ(read_text(out_ / "summary" / "summary.md"), "# Second");
    // The edit has to overwrite summary.md; a numbered file beside it would mean that it was saved
    // as a new export.
    EXPECT_FALSE(std::filesystem::exists(out_ / "summary" / "summary_1.md"));
    ASSERT_EQ(stored(session).size(), 1u);
    EXPECT_EQ(stored(session)[0].summary, "# Second");
}

TEST_F(SaveEditedSummaryTest, FilesThatCannotFollowLeaveTheStoredSummary) {
    Session& session = start_on_file();
    const std::int64_t section_id = ok(add_transcript_summary(
        session.sender, TranscriptSummaryV1{.time = 1, .summary = "old", .global_end = 60.0}));
    // A file where the save folder should be.
    std::ofstream(out_) << "";
    // SummarySaveFolder holds either an optional path or the error of looking it up. An absent
    // folder counts as Skipped, while an unusable one and a failed lookup count as Failed.
    const struct {
        const char* name;
        SummarySaveFolder folder;
        SummaryFileSyncStatus expected;
    } cases[] = {
        {"no save folder", std::optional<std::filesystem::path>(), SummaryFileSyncStatus::Skipped},
        {"folder is a file", std::optional(out_), SummaryFileSyncStatus::Failed},
        {"lookup failed", fail(EngineError::not_found("save folder")),
         SummaryFileSyncStatus::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own text to the same section, so the stored text proves that this
        // very save went through.
        const std::string text = std::string("edited: ") + c.name;
        // ok() demands success although the files could not follow: trouble with them is reported
        // in file_sync, not as an error of the save.
        const SummarySaveResult saved =
            ok(save_edited_summary(session.sender, c.folder, section_id, text, false));
        EXPECT_EQ(saved, (SummarySaveResult{section_id, c.expected}));
        EXPECT_EQ(stored(session).at(0).summary, text);
    }
}

TEST_F(SaveEditedSummaryTest, FailedDatabaseSaveFailsAndWritesNoFiles) {
    Session& session = start_on_file();
    // Both ways to name no stored summary: an id that does not exist, and no id at all with false
    // as the last argument.
    for (const std::optional<std::int64_t> id :
         {std::optional<std::int64_t>(42), std::optional<std::int64_t>()}) {
        auto saved = save_edited_summary(session.sender, out_, id, "text", false);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(root_is(saved.error(), EngineError::Kind::NotFound));
    }
    // The folder is still absent, which shows that the database save comes first and that its
    // failure stops the files from being written.
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_TRUE(stored(session).empty());
}

}  // namespace
}  // namespace razuvod::engine
