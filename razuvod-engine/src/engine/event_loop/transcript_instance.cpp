/*
 * Serves one session's requests against its TranscriptInstance and keeps the run state, the audio
 * pipelines and the audio length that go with it. accept passes each event to serve_request with a
 * RunRequest, which calls either an instance operation or one of the state's own handlers. A
 * handler may leave a run state in state_after_reply_, which accept publishes once the request has
 * been served. Removing the last pipeline leads to Stopping, and a lease count of 0 to Finished.
 * finish counts the pipelines still held before it announces that the session is closed.
 */
#include "engine/event_loop/transcript_instance.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/error_collector.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "engine/event_loop/transcript_instance_log_target.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine/notification_center/transcript_audio_pipeline_observer.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

// The answer of an operation: a plain value is wrapped, a result passed on as it is (the
// operation has recorded the loop's call site).
template <class Answer, class Operation, class... Arguments>
Result<Answer> answer_of(Operation&& operation, Arguments&&... arguments) {
    using Outcome = std::invoke_result_t<Operation, Arguments...>;
    // A void operation gives nothing to convert, so its success is built by hand. In the other
    // branch a plain value and a Result both convert to the return type.
    if constexpr (std::is_void_v<Outcome>) {
        std::forward<Operation>(operation)(std::forward<Arguments>(arguments)...);
        return {};
    } else {
        return std::forward<Operation>(operation)(std::forward<Arguments>(arguments)...);
    }
}

// Runs the instance operation each generated request names, with the request's arguments.
#define RZ_INSTANCE_ARGUMENT(Type_, name_) , std::move(request.name_)
// Each argument expands with a leading comma, so a request without arguments adds nothing to the
// call. GetSegments, for example, becomes an operator() that calls instance.get_segments with the
// moved transcription_id and answers a vector of segments.
#define RZ_INSTANCE_OPERATION(Event_, Request_, operation_, Answer_, ...)                \
    Result<Answer_> operator()([[maybe_unused]] Event_::Request_ request,                \
                               LoopRequestContext& /*loop*/) const {                     \
        return answer_of<Answer_>([this](auto&&... arguments) {                          \
            return instance.operation_(std::forward<decltype(arguments)>(arguments)...); \
        } RZ_PP_FOR_EACH(RZ_INSTANCE_ARGUMENT, __VA_ARGS__));                            \
    }

// The visitor for one request. It holds references only, so it must not outlive the accept call
// that creates it.
struct RunRequest {
    TranscriptInstanceEventLoopState& state;
    TranscriptInstance& instance;

    // Adds one overload for each instance operation. The template below drops out for these
    // requests, because its return type needs a matching handle overload in the state.
    RZ_TRANSCRIPT_INSTANCE_OPERATIONS(RZ_INSTANCE_OPERATION, TranscriptInstanceEvent)

    // The loop's own requests go to the state's handlers.
    template <class Request>
    auto operator()(Request&& request, LoopRequestContext& loop) const
        -> decltype(state.handle(std::forward<Request>(request), loop)) {
        return state.handle(std::forward<Request>(request), loop);
    }
};

#undef RZ_INSTANCE_OPERATION
#undef RZ_INSTANCE_ARGUMENT

}  // namespace

// Checks the type before the caller casts the pointer, since reading the box as another type would
// be undefined behaviour. An answer made by default, as a void function gives, has no type and
// also ends in the abort. The box keeps ownership of the value.
void* ExecuteAnswer::unbox(const std::type_info& type) const {
    if (type_ == nullptr || *type_ != type) {
        RZ_ERROR(TRANSCRIPT_INSTANCE_LOG_TARGET,
                 "execute answered a value of another type than its function returns");
        std::abort();
    }
    return value_.get();
}

TranscriptInstanceEventLoopState TranscriptInstanceEventLoopState::create(
    TranscriptInstance instance, TranscriptInstanceKey key) {
    return TranscriptInstanceEventLoopState(std::move(instance), key);
}

TranscriptInstanceEventLoopState::TranscriptInstanceEventLoopState(TranscriptInstance instance,
                                                                   TranscriptInstanceKey key)
    : instance_(std::move(instance)), key_(key) {}

// Separate from create because the observer needs the loop's sender, which create is not given.
Result<void> TranscriptInstanceEventLoopState::init(const TranscriptInstanceEventSender& sender) {
    NotificationCenter::add_observer(
        std::make_unique<TranscriptAudioPipelineObserver>(make_instance_requests(sender)));
    return {};
}

bool TranscriptInstanceEventLoopState::accept(
    TranscriptInstanceEvent event, rt::MailboxReceiver<TranscriptInstanceEvent>& /*receiver*/,
    TaskAssignerCounter& counter) {
    // The request is served first and the noted state is written after it, so a requester's answer
    // is not held back behind the news to watchers.
    const bool closing = serve_request(std::move(event), counter, RunRequest{*this, instance_});
    // The exchange empties the slot, so a later request does not publish the same state again.
    if (auto state = std::exchange(state_after_reply_, std::nullopt)) {
        write_state(*state);
    }
    return closing;
}

// Nothing here remembers an earlier zero, so each call with a count of 0 announces completion
// again. It returns false even then, because a session without leases can still be read and
// edited.
bool TranscriptInstanceEventLoopState::on_task_assigner_counter_changed(
    TaskAssignerCounter& counter) {
    const std::uint64_t count = counter.current_count();
    if (count != 0) {
        RZ_TRACE(TRANSCRIPT_INSTANCE_LOG_TARGET, "Instance {} still has {} task assigners",
                 key_.debug_string(), count);
        return false;
    }
    RZ_TRACE(TRANSCRIPT_INSTANCE_LOG_TARGET, "Instance {} has no task assigners, finishing",
             key_.debug_string());
    NotificationCenter::spawn_notify(NotificationType::InstanceTasksCompleted{key_});
    write_state(TranscriptInstanceState::Finished);
    return false;
}

rt::JoinHandle<void> TranscriptInstanceEventLoopState::finish() {
    // A close can overtake the removal of pipelines that have ended: once their lease is gone
    // the session is Finished, and the removal may still be on the bus. Their capture has ended
    // all the same, and the session lasts as long as their audio, not as long as it stayed open.
    if (!audio_pipeline_senders_.empty()) {
        // All pipelines are counted before the announcement, which carries the final audio length.
        for (const TranscriptAudioPipelineEventSender& pipeline : audio_pipeline_senders_) {
            count_audio_of(pipeline);
        }
        audio_pipeline_senders_.clear();
        announce_pipelines_ended();
    }
    // The session id and the counts are captured here, while the instance is still at hand. The
    // task owns its copies and does not touch this state, which may be gone by the time it runs.
    return rt::spawn(
        "TranscriptInstance finishing",
        [history_session_id = instance_.history_session_id(), counts = final_counts()]() mutable {
            NotificationCenter::spawn_notify(
                NotificationType::InstanceClosed{std::move(history_session_id), std::move(counts)});
        });
}

void TranscriptInstanceEventLoopState::write_state(TranscriptInstanceState state) {
    state_.sender.send(state);
}

void TranscriptInstanceEventLoopState::count_audio_of(
    const TranscriptAudioPipelineEventSender& pipeline) {
    // The inputs of a recording run side by side: its audio lasts as long as the longest.
    if (const auto& captured = pipeline.data().captured) {
        // Pipelines of 40 s and then 65 s give 65 s, not 105 s, and a later one of 50 s changes
        // nothing. A pipeline without a capture record leaves the length as it is.
        audio_length_ = std::max(audio_length_, captured->length());
    }
}

// Call this only after the last pipeline has been counted, since it sends audio_length_ as it
// stands.
void TranscriptInstanceEventLoopState::announce_pipelines_ended() {
    NotificationCenter::spawn_notify(NotificationType::AudioPipelinesEnded{
        key_, instance_.history_session_id(), audio_length_, final_counts()});
}

// A failed count is collected instead of returned, so the end of a session is announced even when
// its database cannot be read.
std::optional<SessionCounts> TranscriptInstanceEventLoopState::final_counts() {
    if (!instance_.history_session_id()) {
        return std::nullopt;
    }
    Result<SessionCounts> counts = count_session(instance_);
    if (!counts) {
        RazuvodEngineErrorCollector::static_collect(std::move(counts.error()));
        return std::nullopt;
    }
    return std::move(*counts);
}

Result<void> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::AddTranscriberDataHandler request, LoopRequestContext& /*loop*/) {
    instance_.add_data_handler(std::move(request.handler));
    return {};
}

// The signal carries no data; the send itself is the message. Holders of the receiver learn of it
// through the watch, and observers through the two notifications, sent in this order.
Result<void> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::RequestPostprocess /*request*/, LoopRequestContext& /*loop*/) {
    postprocess_.sender.send(std::monostate{});
    NotificationCenter::spawn_notify(NotificationType::PostprocessRequestedFirst{key_});
    NotificationCenter::spawn_notify(NotificationType::PostprocessRequestedSecond{key_});
    return {};
}

// Only marks the loop for ending. Closed is written by accept after the request is served, and the
// remaining pipelines are left to finish.
Result<void> TranscriptInstanceEventLoopState::handle(TranscriptInstanceEvent::Close /*request*/,
                                                      LoopRequestContext& loop) {
    loop.end_loop = true;
    state_after_reply_ = TranscriptInstanceState::Closed;
    return {};
}

// The function runs to its end on the loop, so the session's other requests wait for it. A slow
// function holds up the whole session.
Result<ExecuteAnswer> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::Execute request, LoopRequestContext& /*loop*/) {
    return add_caller(request.function(instance_));
}

Result<SignalReceiver> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::GetPostprocessEventReceiver /*request*/,
    LoopRequestContext& /*loop*/) {
    return postprocess_.receiver;
}

Result<void> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::AddAudioPipelineSender request, LoopRequestContext& /*loop*/) {
    audio_pipeline_senders_.push_back(std::move(request.pipeline));
    // The first pipeline moves the session to Transcribing; a second one added meanwhile finds
    // that state and causes no further report. After Stopping or Finished, a new pipeline brings
    // Transcribing back.
    if (state_.sender.get() != TranscriptInstanceState::Transcribing) {
        state_after_reply_ = TranscriptInstanceState::Transcribing;
    }
    return {};
}

Result<void> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::RemoveAudioPipelineSender request, LoopRequestContext& loop) {
    // Every session hears of every pipeline's end; only its own pipelines concern it.
    const auto found = std::ranges::find_if(
        audio_pipeline_senders_, [&](const TranscriptAudioPipelineEventSender& pipeline) {
            return pipeline.data().key == request.pipeline_key;
        });
    // An unknown key is a success, which also makes a repeated removal harmless.
    if (found == audio_pipeline_senders_.end()) {
        return {};
    }
    // The length is read before the erase, which destroys the entry and makes the iterator
    // invalid.
    count_audio_of(*found);
    audio_pipeline_senders_.erase(found);
    if (audio_pipeline_senders_.empty()) {
        announce_pipelines_ended();
        // Written at once and not through state_after_reply_, because that slot holds a single
        // state and two may follow each other here.
        write_state(TranscriptInstanceState::Stopping);
        // A pipeline drops its lease as its loop ends, which can overtake its removal through
        // the bus: with no lease left the session's work is done, and Stopping must not stay.
        if (loop.counter.current_count() == 0) {
            write_state(TranscriptInstanceState::Finished);
        }
    }
    return {};
}

// The label quotes the name: a lease named summary ends in "summary", and one without a name in an
// empty pair of quotes.
Result<TaskAssigner> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::GetInstanceTaskAssigner request, LoopRequestContext& loop) {
    return loop.counter.assigner(fmt::format("TranscriptInstance {} {:?}", key_.debug_string(),
                                             request.name.value_or(std::string())));
}

Result<bool> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::HasInstanceTaskAssigner /*request*/, LoopRequestContext& loop) {
    return loop.counter.has_assigner();
}

Result<TranscriptInstanceStateReceiver> TranscriptInstanceEventLoopState::handle(
    TranscriptInstanceEvent::GetInstanceStateWatch /*request*/, LoopRequestContext& /*loop*/) {
    return state_.receiver;
}

// Generates the caller-side function for each request in the list, including close_loop, which is
// used just below, and execute_boxed, which execute wraps.
RZ_LOOP_CALLER_DEFINITIONS(RZ_TRANSCRIPT_INSTANCE_REQUESTS, TranscriptInstanceEventSender)

Result<void> close(const TranscriptInstanceEventSender& sender, Location where) {
    auto closed = close_loop(sender, where);
    // Both conditions have to hold: the loop is gone and the request never reached it. Any other
    // error, such as an answer lost while the loop was finishing, goes back to the caller.
    if (!closed && sender.is_closed() && root_is(closed.error(), EngineError::Kind::NotAvailable)) {
        return {};
    }
    return closed;
}

}  // namespace razuvod::engine
