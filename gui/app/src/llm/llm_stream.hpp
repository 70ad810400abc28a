#pragma once

// A streamed answer for the front-end: the LLM loop writes the stream's items into a bounded
// channel, and a forwarder turns them into "llm-stream-event"s followed by exactly one
// "llm-stream-end-event" or "llm-stream-error-event" (unless that last emit fails), all
// carrying the caller's stream key.

#include <cstddef>
#include <source_location>
#include <string>

#include "commands/app_handle.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "runtime/channel.hpp"

namespace razuvod::app::llm {

// The items buffered between the LLM loop and the forwarder.
inline constexpr std::size_t STREAM_CHANNEL_CAPACITY = 100;

using StreamItemReceiver = rt::Receiver<Result<engine::llm::StreamingChoice>>;

// Emits the text pieces of the stream in order and reads up to its finish item or first error
// item; reasoning and tool-call items are skipped. A stream that ends without an error must
// have finished with Stop: a tool-call or length finish, or none at all (the channel closed
// first), is the stream's error. Then emits the end event, or the error event with the error
// as the front-end sees it. Failed emits are logged, never returned; the receiver is dropped
// on return, which closes the channel for the loop.
void forward_stream_events(const AppHandle& app, const std::string& stream_key,
                           StreamItemReceiver items);

// Sends the request to the loop with the sending end of a new channel, on a task of its own,
// while a detached task forwards the channel's items to the page; answers when the loop has
// answered the request. The sending end goes with the request, so the channel closes once the
// loop is done with it or the request is dropped.
Result<void> stream_to_page(const AppHandle& app, const engine::LLMEventSender& llm,
                            engine::llm::CompletionRequest request, std::string stream_key,
                            Location where = std::source_location::current());

}  // namespace razuvod::app::llm
