#include "rag_chat/messages/message_commands.hpp"

#include "log/log.hpp"
#include "rag_chat/messages/answer_stream.hpp"
#include "rag_chat/stream/cancellation_registry.hpp"

namespace razuvod::app::commands::bodies {

namespace messages = rag_chat::messages;

CommandResult<Unit> rag_messages_cancel_stream(Text stream_key) {
    RZ_INFO(messages::MESSAGES_LOG_TARGET, log::Fields{{"stream_key", stream_key}},
            "RAG stream cancellation command received");
    const bool registered = rag_chat::stream::request_stream_cancellation(stream_key);
    RZ_DEBUG(messages::MESSAGES_LOG_TARGET,
             log::Fields{{"stream_key", stream_key}, {"registered", registered}},
             "RAG stream cancellation request routed");
    return Unit{};
}

}  // namespace razuvod::app::commands::bodies
