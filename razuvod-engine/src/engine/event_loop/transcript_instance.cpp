#include "engine/event_loop/transcript_instance.hpp"

#include "runtime/spawn.hpp"

namespace razuvod::engine {

bool TranscriptInstanceEventLoopState::accept(
    TranscriptInstanceEvent event, rt::MailboxReceiver<TranscriptInstanceEvent>& /*receiver*/,
    TaskAssignerCounter& /*counter*/) {
    auto& close = std::get<TranscriptInstanceEvent::Close>(event.request);
    (void)close.reply.send(Result<void>());
    return true;
}

rt::JoinHandle<void> TranscriptInstanceEventLoopState::finish() {
    return rt::spawn("TranscriptInstance finishing", [] {});
}

Result<void> close(const TranscriptInstanceEventSender& sender, Location where) {
    return sender.request<void>(
        "TranscriptInstance",
        [](rt::OneshotSender<Result<void>> reply) {
            return TranscriptInstanceEvent{TranscriptInstanceEvent::Close{std::move(reply)}};
        },
        where);
}

}  // namespace razuvod::engine
