/*
 * Runs a transcript-instance loop on in-memory data, for tests of code that talks to an instance
 * through its requests interface. A call that needs the loop's state becomes an event in its
 * mailbox, the state answers it on the loop, and the caller waits for the reply. Summary rows and
 * text variants are reached through closures sent to the loop, so they need no lock; what the test
 * reads directly is in a shared, observed record. Closing takes a close request, then an open
 * finishing gate, then a join, in that order.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/transcript_instance_requests.hpp"
#include "error/engine_error.hpp"
#include "observed.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::testing {

inline constexpr std::string_view FAKE_INSTANCE_SERVICE = "Instance";

// Declared early because Run below names the state in its signature, while the state's own methods
// take the event type.
class FakeInstanceState;

// The requests of a fake transcript-instance loop.
struct FakeInstanceEvent {
    struct TakeLease {
        std::string name;
        rt::OneshotSender<Result<TaskAssigner>> reply;
    };
    struct GetPostprocess {
        rt::OneshotSender<Result<SignalReceiver>> reply;
    };
    // Carries no reply, so a sender can't learn from it when the signal was raised.
    struct RaisePostprocess {};
    struct GetTranscription {
        std::int64_t id;
        rt::OneshotSender<Result<TranscriptDataV1>> reply;
    };
    struct RemovePipeline {
        TranscriptAudioPipelineKey key;
        rt::OneshotSender<Result<void>> reply;
    };
    struct Close {
        rt::OneshotSender<Result<void>> reply;
    };
    // Runs on the loop with its state; the summary requests, which answer from the state.
    struct Run {
        // Move-only, so that the closure can own the reply it has to send.
        std::move_only_function<void(FakeInstanceState*)> function;
    };

    std::variant<TakeLease, GetPostprocess, RaisePostprocess, GetTranscription, RemovePipeline,
                 Close, Run>
        request;
};

// Reached through the sender on the caller's own thread, without a trip through the loop.
struct FakeInstanceData {
    TranscriptInstanceKey key;
    SummarySaveLock summary_save_lock;
};

using FakeInstanceSender = InstanceEventSender<FakeInstanceEvent, FakeInstanceData>;

// What the fake instance saw.
struct InstanceRecord {
    // The lease count at each change, in order.
    std::vector<std::uint64_t> lease_counts;
    // Ids asked for, in order, including those the table lacks.
    std::vector<std::int64_t> fetched;
    // Keys asked to be removed. The fake keeps no pipelines, so an entry here is the request's
    // whole effect.
    std::vector<TranscriptAudioPipelineKey> removed;
};

// A transcript-instance loop that answers from a table of transcriptions and records what it
// was asked. Like the real instance, a count of 0 leases never finishes it. It owns the only
// writer of its post-process signal.
class FakeInstanceState {
  public:
    FakeInstanceState(std::shared_ptr<Observed<InstanceRecord>> record,
                      std::map<std::int64_t, TranscriptDataV1> transcriptions,
                      std::shared_ptr<Gate> finishing_gate)
        : record_(std::move(record)),
          transcriptions_(std::move(transcriptions)),
          finishing_gate_(std::move(finishing_gate)) {}

    Result<void> init(const FakeInstanceSender& /*sender*/) { return {}; }

    // Answers one request on the loop. The result is true only for Close, which ends the loop's
    // service. A new request type needs its own overload in the visitor, or std::visit won't
    // compile.
    bool accept(FakeInstanceEvent event, rt::MailboxReceiver<FakeInstanceEvent>& /*receiver*/,
                TaskAssignerCounter& counter) {
        struct Visitor {
            FakeInstanceState& self;
            TaskAssignerCounter& counter;

            // Here and in the other overloads the result of sending a reply is discarded, so a
            // requester that has stopped waiting doesn't disturb the loop.
            bool operator()(FakeInstanceEvent::TakeLease& take) {
                (void)take.reply.send(counter.assigner(std::move(take.name)));
                return false;
            }
            bool operator()(FakeInstanceEvent::GetPostprocess& get) {
                (void)get.reply.send(self.postprocess_.subscribe());
                return false;
            }
            bool operator()(FakeInstanceEvent::RaisePostprocess& /*raise*/) {
                self.postprocess_.send(std::monostate{});
                return false;
            }
            bool operator()(FakeInstanceEvent::GetTranscription& get) {
                // Recorded before the lookup, so a fetch that ends in a not-found error counts as
                // well.
                self.record_->update([&](InstanceRecord& r) { r.fetched.push_back(get.id); });
                const auto found = self.transcriptions_.find(get.id);
                if (found == self.transcriptions_.end()) {
                    (void)get.reply.send(fail(EngineError::not_found("Transcription")));
                } else {
                    (void)get.reply.send(found->second);
                }
                return false;
            }
            bool operator()(FakeInstanceEvent::RemovePipeline& remove) {
                self.record_->update([&](InstanceRecord& r) { r.removed.push_back(remove.key); });
                (void)remove.reply.send(Result<void>());
                return false;
            }
            bool operator()(FakeInstanceEvent::Close& close) {
                (void)close.reply.send(Result<void>());
                return true;
            }
            bool operator()(FakeInstanceEvent::Run& run) {
                // Runs between other requests, so a closure sees and changes the state as one
                // step.
                run.function(&self);
                return false;
            }
        };
        return std::visit(Visitor{*this, counter}, event.request);
    }

    bool on_task_assigner_counter_changed(TaskAssignerCounter& counter) {
        const std::uint64_t count = counter.current_count();
        record_->update([&](InstanceRecord& r) { r.lease_counts.push_back(count); });
        return false;
    }

    // Returns at once with a task that blocks on the gate, so the loop itself isn't blocked here.
    // The task holds its own reference to the gate and doesn't depend on this state living on.
    rt::JoinHandle<void> finish() {
        return rt::spawn("FakeInstanceFinishing", [gate = finishing_gate_] { gate->wait(); });
    }

    // Copies the table in ascending order of its map keys, whatever ids the data itself carries.
    std::vector<TranscriptDataV1> all_transcriptions() const {
        std::vector<TranscriptDataV1> all;
        for (const auto& [id, data] : transcriptions_) {
            all.push_back(data);
        }
        return all;
    }

    // The summary rows, with ids following the largest ever given, like the database's.
    std::vector<TranscriptSummaryV1> summaries;
    // Counts up and never down: after ids 1 to 3 are given and row 3 is erased, the next row still
    // gets 4.
    std::int64_t last_summary_id = 0;

    // Overwrites any id the caller had set and returns the new one; the first is 1.
    std::int64_t add_summary(TranscriptSummaryV1 summary) {
        summary.id = ++last_summary_id;
        summaries.push_back(std::move(summary));
        return last_summary_id;
    }

    // The stored text variants, in the order they were added.
    std::vector<std::pair<std::int64_t, TranscriptTextVariantV1>> text_variants;

  private:
    std::shared_ptr<Observed<InstanceRecord>> record_;
    std::map<std::int64_t, TranscriptDataV1> transcriptions_;
    std::shared_ptr<Gate> finishing_gate_;
    // Only the writing end is kept; readers are made later by subscribe().
    SignalSender postprocess_ = rt::Watch<std::monostate>(std::monostate{}).sender;
};

// The requests of the engine's side, over the fake loop's sender.
class FakeInstanceRequests final : public TranscriptInstanceRequests {
  public:
    explicit FakeInstanceRequests(FakeInstanceSender sender) : sender_(std::move(sender)) {}

    TranscriptInstanceKey instance_key() const override { return sender_.data().key; }
    bool is_closed() const override { return sender_.is_closed(); }

    Result<TaskAssigner> get_instance_task_assigner(std::string name) const override {
        // The builder moves the name out of this call, so it can serve only one event.
        return sender_.request<TaskAssigner>(FAKE_INSTANCE_SERVICE, [&](auto reply) {
            return FakeInstanceEvent{
                FakeInstanceEvent::TakeLease{std::move(name), std::move(reply)}};
        });
    }
    Result<SignalReceiver> get_postprocess_event_receiver() const override {
        return sender_.request<SignalReceiver>(FAKE_INSTANCE_SERVICE, [](auto reply) {
            return FakeInstanceEvent{FakeInstanceEvent::GetPostprocess{std::move(reply)}};
        });
    }
    Result<TranscriptDataV1> get_transcription(std::int64_t transcription_id) const override {
        return sender_.request<TranscriptDataV1>(FAKE_INSTANCE_SERVICE, [&](auto reply) {
            return FakeInstanceEvent{
                FakeInstanceEvent::GetTranscription{transcription_id, std::move(reply)}};
        });
    }
    Result<void> remove_audio_pipeline_sender(
        TranscriptAudioPipelineKey pipeline_key) const override {
        return sender_.request<void>(FAKE_INSTANCE_SERVICE, [&](auto reply) {
            return FakeInstanceEvent{
                FakeInstanceEvent::RemovePipeline{pipeline_key, std::move(reply)}};
        });
    }

    Result<std::vector<TranscriptDataV1>> get_all_transcriptions() const override {
        return on_loop<std::vector<TranscriptDataV1>>(
            [](FakeInstanceState& state) { return state.all_transcriptions(); });
    }
    Result<std::vector<TranscriptSummaryV1>> get_all_transcript_summaries() const override {
        return on_loop<std::vector<TranscriptSummaryV1>>(
            [](FakeInstanceState& state) { return state.summaries; });
    }
    Result<std::int64_t> add_transcript_summary(TranscriptSummaryV1 summary) const override {
        return on_loop<std::int64_t>([summary = std::move(summary)](FakeInstanceState& state) {
            return state.add_summary(summary);
        });
    }
    Result<std::int64_t> save_final_transcript_summary(std::string text,
                                                       std::int64_t time) const override {
        return on_loop<std::int64_t>([text = std::move(text), time](FakeInstanceState& state) {
            // Like the database: the newest final row is updated in place, the others go.
            std::optional<TranscriptSummaryV1> newest;
            // Looks for the final row with the largest id, which needn't be the last one in the
            // vector.
            for (const TranscriptSummaryV1& s : state.summaries) {
                if (s.is_final && (!newest || s.id > newest->id)) {
                    newest = s;
                }
            }
            // Takes out the newest final row too; it is put back below under its old id. With
            // final rows 2 and 5 and a non-final row 3, rows 3 and 5 remain and the call answers
            // 5.
            std::erase_if(state.summaries, [](const auto& s) { return s.is_final; });
            if (!newest) {
                return state.add_summary(
                    TranscriptSummaryV1{.time = time, .summary = text, .is_final = true});
            }
            // Pushed directly, since add_summary would give the row a new id and move the counter
            // on.
            state.summaries.push_back(TranscriptSummaryV1{
                .id = newest->id, .time = time, .summary = text, .is_final = true});
            return newest->id;
        });
    }
    Result<std::vector<TranscriptSummaryV1>> replace_transcript_summaries_by_finality(
        bool is_final, std::vector<TranscriptSummaryV1> replacement) const override {
        return on_loop<std::vector<TranscriptSummaryV1>>(
            [is_final, replacement = std::move(replacement)](FakeInstanceState& state) {
                // Rows of the other finality stay as they are. An empty replacement therefore only
                // deletes, and the answer is an empty list.
                std::erase_if(state.summaries,
                              [&](const auto& s) { return s.is_final == is_final; });
                std::vector<TranscriptSummaryV1> stored;
                // Works on a copy whose finality and id are overwritten with the stored ones. With
                // a last id of 4, two replacements are stored and returned as 5 and 6.
                for (TranscriptSummaryV1 summary : replacement) {
                    summary.is_final = is_final;
                    summary.id = state.add_summary(summary);
                    stored.push_back(std::move(summary));
                }
                return stored;
            });
    }
    // A success that holds no path, so callers see an instance without a save directory.
    Result<std::optional<std::filesystem::path>> get_save_directory() const override {
        return std::optional<std::filesystem::path>();
    }
    // Taken on the caller's thread. Waiting for the lock inside the loop would stop it from
    // answering the requests of whoever holds the lock.
    SummarySaveLock::Guard lock_summary_save() const override {
        return sender_.data().summary_save_lock.lock();
    }
    Result<std::vector<TranscriptDataV1>> get_transcriptions_after_target_id(
        std::int64_t target_id) const override {
        return on_loop<std::vector<TranscriptDataV1>>([target_id](FakeInstanceState& state) {
            std::vector<TranscriptDataV1> after = state.all_transcriptions();
            // The target itself stays: of ids 1 to 5, target 3 leaves 3, 4 and 5.
            std::erase_if(after, [&](const auto& t) { return t.id < target_id; });
            return after;
        });
    }
    Result<void> add_transcription_text_variant(std::int64_t transcription_id,
                                                TranscriptTextVariantV1 variant) const override {
        // The id isn't looked up, so a variant for an id outside the table is stored and answered
        // with success.
        return sender_.request<void>(FAKE_INSTANCE_SERVICE, [&](auto reply) {
            return FakeInstanceEvent{FakeInstanceEvent::Run{
                [transcription_id, variant = std::move(variant),
                 reply = std::move(reply)](FakeInstanceState* state) mutable {
                    state->text_variants.emplace_back(transcription_id, std::move(variant));
                    (void)reply.send(Result<void>());
                }}};
        });
    }

    const FakeInstanceSender& sender() const { return sender_; }

  private:
    // Answers what `function` gives when run on the loop with its state.
    template <class T, class Function>
    Result<T> on_loop(Function function) const {
        // The closure owns both the function and the reply. If the loop drops the event without
        // running it, the reply goes with it and nothing is sent. The function runs on the loop,
        // so it must not make a request to the same loop and wait for the answer: the loop would
        // be waiting for itself.
        return sender_.request<T>(FAKE_INSTANCE_SERVICE, [&](auto reply) {
            return FakeInstanceEvent{FakeInstanceEvent::Run{
                [function = std::move(function), reply = std::move(reply)](
                    FakeInstanceState* state) mutable { (void)reply.send(function(*state)); }}};
        });
    }

    FakeInstanceSender sender_;
};

// Whether a closed fake instance loop finishes at once or stays finishing (dropping the
// requests it gets unanswered, as the real loop does) until the test opens its gate.
enum class Finishing { AtOnce, Held };

// A running fake instance loop.
class FakeInstance {
  public:
    explicit FakeInstance(TranscriptInstanceKey key,
                          std::map<std::int64_t, TranscriptDataV1> transcriptions = {},
                          Finishing finishing = Finishing::AtOnce) {
        if (finishing == Finishing::AtOnce) {
            // Opened before the loop exists, so the finishing task finds it open whenever it
            // starts.
            finishing_gate_->open();
        }
        auto started = InstanceEventLoop::create<FakeInstanceEvent>(
            "FakeInstance", FakeInstanceState(record, std::move(transcriptions), finishing_gate_),
            FakeInstanceData{key, SummarySaveLock()}, RazuvodEngineErrorCollector(errors_.sender));
        loop_ = std::move(started->loop);
        requests_ = std::make_shared<FakeInstanceRequests>(std::move(started->sender));
    }

    ~FakeInstance() {
        if (requests_) {
            close();
        }
    }

    SharedInstanceRequests requests() const { return requests_; }

    // Needs a loop that still answers, because the reply is unwrapped without a check.
    SignalReceiver postprocess_receiver() const {
        return requests_->get_postprocess_event_receiver().value();
    }

    // Only queues the signal and returns, so it may be raised a little later. A request made
    // afterwards from the same thread is answered after it.
    void raise_postprocess() const {
        (void)requests_->sender().send(FakeInstanceEvent{FakeInstanceEvent::RaisePostprocess{}},
                                       FAKE_INSTANCE_SERVICE);
    }

    // Closes the loop and waits for its end; the loop's state (and the post-process signal's
    // writer) is gone afterwards.
    void close() {
        // The destructor comes through here again after a test has closed the loop itself, so the
        // outcomes of the request and of the join are discarded.
        begin_closing();
        // Must come before the join: the finishing task of a held loop waits on this gate, and the
        // join would wait with it.
        finishing_gate_->open();
        (void)loop_.join();
    }

    // Asks the loop to close and returns once it has taken the request; a held loop is then
    // finishing.
    void begin_closing() {
        (void)requests_->sender().request<void>(FAKE_INSTANCE_SERVICE, [](auto reply) {
            // Closing is asked for explicitly because copies handed out by requests() keep a
            // sender alive, so dropping requests_ alone might not end the loop.
            return FakeInstanceEvent{FakeInstanceEvent::Close{std::move(reply)}};
        });
    }

    // Shared with the loop's state and not owned by it alone, so it can still be read after
    // close().
    std::shared_ptr<Observed<InstanceRecord>> record = std::make_shared<Observed<InstanceRecord>>();

  private:
    std::shared_ptr<Gate> finishing_gate_ = std::make_shared<Gate>();
    // Declared before the loop and so destroyed after it, which keeps the receiving end open while
    // the loop runs.
    rt::Channel<ErrorStack> errors_{RazuvodEngineErrorCollector::CAPACITY};
    InstanceEventLoop loop_;
    std::shared_ptr<FakeInstanceRequests> requests_;
};

// A transcription whose last segment ends at `global_end` session seconds, or one without
// segments.
inline TranscriptDataV1 transcription_ending_at(std::int64_t id, std::optional<double> global_end) {
    TranscriptDataV1 data;
    data.id = id;
    if (global_end) {
        // With a global_end of 12.5 the segments end at 11.5 and 12.5, so code that reads the
        // first instead of the last gets a different answer.
        data.transcript.push_back(SegmentV1{.id = 1, .global_end = *global_end - 1.0});
        data.transcript.push_back(SegmentV1{.id = 2, .global_end = *global_end});
    }
    return data;
}

}  // namespace razuvod::engine::testing
