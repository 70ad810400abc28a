#pragma once

// The two detached tasks of a streamed answer: the producer hands the request to the LLM loop,
// which writes the answer's items into a channel, and the stream task reads them, finishes the
// message, keeps or forgets the chat's history and ends the answer's events.

#include "engine/event_loop/llm/llm_event.hpp"
#include "llm/completion.hpp"
#include "rag_chat/stream/drive_stream.hpp"
#include "rag_chat/stream/stream_context.hpp"

namespace razuvod::app::rag_chat::messages {

inline constexpr std::string_view MESSAGES_LOG_TARGET = "razuvod_lib::rag_chat::messages::rag_impl";

// Asks the LLM loop to stream the request into `items`, unless the answer was cancelled
// before; a refused request becomes the stream's error item.
void run_answer_producer(const engine::LLMEventSender& llm, engine::llm::CompletionRequest request,
                         engine::StreamingChoiceSender items,
                         stream::CancellationReceiver cancellation);

// Drives the stream to its end, then: a completed answer joins the chat's history, any other
// end forgets it; an answer that could not be driven or stored is marked failed with the error
// event; the pending images are removed; "llm-stream-end-event" follows a completed or
// cancelled answer. The key is unregistered last.
void run_answer_stream(stream::StreamContext context, stream::AnswerItemReceiver items);

// Starts both tasks over a new channel of 100 items and returns at once.
void start_answer_stream(stream::StreamContext context, const engine::LLMEventSender& llm,
                         engine::llm::CompletionRequest request);

}  // namespace razuvod::app::rag_chat::messages
